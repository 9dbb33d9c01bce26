#pragma once
// The text a page's script dialog (alert, confirm, prompt) shows, without a
// toolkit. A page may pass any length; laying out millions of characters
// keeps the window's thread busy for a minute, so a dialog shows only the
// first kMaxDialogChars characters and "…" after them.

#include <cstddef>
#include <string>
#include <string_view>

namespace lunvor::shell {

/// How many characters (Unicode scalar values) of a page's text a script
/// dialog shows at most, its message and a prompt's default text each.
inline constexpr size_t kMaxDialogChars = 10000;

/// How many bytes of a page's text are enough for bounded_dialog_text: more
/// than `max_chars` characters always fit in them (a character has at most
/// four bytes), so a longer text can be passed cut to this many bytes without
/// reading the rest.
constexpr size_t dialog_text_bytes_needed(size_t max_chars = kMaxDialogChars) {
  return max_chars * 4 + 1;
}

/// `text` as a dialog shows it: at most `max_chars` characters, and "…" after
/// them when more followed. The cut falls between characters; bytes that are
/// not UTF-8 become U+FFFD (one character each), so the result is always
/// valid UTF-8.
std::string bounded_dialog_text(std::string_view text, size_t max_chars = kMaxDialogChars);

}  // namespace lunvor::shell
