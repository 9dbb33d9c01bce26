#pragma once
// Unicode text helpers shared by every module: White_Space trimming and
// splitting, UTF-8 validation and lossy conversion, ASCII and full Unicode
// lower-casing. Texts are UTF-8 in std::string; invalid bytes are never white
// space and are left in place by trim and split.

#include <string>
#include <string_view>
#include <vector>

namespace lunvor::text {

/// True for the characters of Unicode's White_Space property: U+0009..U+000D,
/// U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
/// U+205F, U+3000. Not U+200B, not U+FEFF.
bool is_white_space(char32_t c);

/// Removes White_Space characters at both ends. The result views `s`.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

/// Splits at runs of White_Space; yields no empty pieces. The pieces view `s`.
std::vector<std::string_view> split_white_space(std::string_view s);

/// Decodes the UTF-8 character at `pos` and advances `pos` past it. An invalid
/// sequence yields U+FFFD and advances past its maximal invalid prefix (at
/// least one byte), the way lossy conversion counts replacements.
char32_t decode_utf8(std::string_view s, size_t& pos);

/// Appends the UTF-8 form of `c` (which must be a scalar value) to `out`.
void append_utf8(std::string& out, char32_t c);

/// True when `s` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view s);

/// Converts bytes to UTF-8 text, replacing every maximal ill-formed
/// subsequence with one U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

/// Folds only A..Z to a..z; every other byte is unchanged.
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view s, std::string_view prefix);
bool ascii_iends_with(std::string_view s, std::string_view suffix);

/// Full Unicode lower-casing of a whole text (root locale, final sigma
/// included). Invalid UTF-8 is first converted lossily.
std::string unicode_lower(std::string_view s);

}  // namespace lunvor::text
