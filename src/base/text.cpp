/*
 * Decodes and encodes UTF-8 and builds the text helpers on that decoding. A strict decoder turns
 * ill-formed input into U+FFFD, and the private next_valid check, which tells a real U+FFFD apart
 * from a replacement, drives validation, lossy conversion, trimming and splitting one character at
 * a time. ASCII folding works byte by byte. Unicode lower-casing hands well-formed UTF-8 to ICU's
 * case mapping and falls back to ASCII folding when ICU reports a failure.
 */
#include "base/text.h"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <memory>

namespace lunvor::text {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range U+2000..U+200A (the typographic spaces) is covered here instead of by single
      // cases.
      return c >= 0x2000 && c <= 0x200A;
  }
}

char32_t decode_utf8(std::string_view s, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int need;
  char32_t c;
  // Narrower second-byte bounds reject overlong forms (E0 needs A0 or more, F0 needs 90 or more),
  // surrogates (ED allows at most 9F) and code points past U+10FFFF (F4 allows at most 8F).
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return 0xFFFD;
  }
  size_t i = pos + 1;
  for (int k = 0; k < need; ++k, ++i) {
    if (i >= s.size()) {
      pos = i;
      return 0xFFFD;
    }
    unsigned char b = byte(i);
    unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) {
      // The offending byte is not consumed, so only the maximal invalid prefix is skipped: for E2
      // 82 41 the first call returns U+FFFD and moves pos by two bytes, and the next call decodes
      // 41 as 'A'.
      pos = i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  pos = i;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // For U+00E9 this writes C0|3 = C3 and then 80|29 = A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

// Decodes one character and reports whether it was well-formed.
bool next_valid(std::string_view s, size_t& pos, char32_t& c) {
  size_t start = pos;
  c = decode_utf8(s, pos);
  if (c != 0xFFFD) return true;
  // A literal U+FFFD is three valid bytes EF BF BD.
  return pos - start == 3 && static_cast<unsigned char>(s[start]) == 0xEF;
}

}  // namespace

std::string_view trim_start(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t next = pos;
    char32_t c;
    // Trimming stops at the first invalid sequence as well as at the first non-space character, so
    // invalid bytes are kept.
    if (!next_valid(s, next, c) || !is_white_space(c)) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  // Walk forward, remembering where the last non-space character ended.
  size_t pos = 0, end = 0;
  while (pos < s.size()) {
    char32_t c;
    bool valid = next_valid(s, pos, c);
    // end moves only past characters that are kept, so for "a \t" it stays at 1 and the trailing
    // space and tab are cut.
    if (!valid || !is_white_space(c)) end = pos;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> pieces;
  size_t pos = 0, start = 0;
  bool in_piece = false;
  while (pos < s.size()) {
    size_t here = pos;
    char32_t c;
    // An invalid sequence counts as part of a piece, never as a separator.
    bool space = next_valid(s, pos, c) && is_white_space(c);
    if (space && in_piece) {
      // The piece ends at here, where the space character begins.
      pieces.push_back(s.substr(start, here - start));
      in_piece = false;
    } else if (!space && !in_piece) {
      start = here;
      in_piece = true;
    }
  }
  if (in_piece) pieces.push_back(s.substr(start));
  return pieces;
}

bool is_valid_utf8(std::string_view s) {
  size_t pos = 0;
  char32_t c;
  while (pos < s.size()) {
    if (!next_valid(s, pos, c)) return false;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t start = pos;
    char32_t c;
    if (next_valid(bytes, pos, c)) {
      // Well-formed sequences, including a literal U+FFFD, are copied as their original bytes, and
      // each invalid prefix becomes one U+FFFD (EF BF BD).
      out.append(bytes.substr(start, pos - start));
    } else {
      append_utf8(out, 0xFFFD);
    }
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

namespace {
char fold(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }
}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
  // ASCII folding never changes the length, so texts of different lengths cannot be equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

bool ascii_iends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && ascii_iequals(s.substr(s.size() - suffix.size()), suffix);
}

std::string unicode_lower(std::string_view input) {
  // Invalid input is converted lossily first, so ICU only ever sees well-formed UTF-8.
  std::string valid = is_valid_utf8(input) ? std::string(input) : to_utf8_lossy(input);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) return ascii_lower(valid);
  // The 16 extra bytes leave room for growth, since lower-casing can lengthen a text: U+0130 (two
  // bytes) lowers to 'i' plus a combining dot (three bytes).
  std::string out(valid.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                     valid.data(), static_cast<int32_t>(valid.size()), &status);
    // On overflow, n is the length that was needed, so the buffer is resized to exactly that and
    // the conversion runs a second time.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return ascii_lower(valid);
    out.resize(static_cast<size_t>(n));
    return out;
  }
  // This is reached only when the second attempt also overflows.
  return ascii_lower(valid);
}

}  // namespace lunvor::text
