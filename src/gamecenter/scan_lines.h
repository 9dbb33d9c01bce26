#pragma once
// Cutting launcher files into lines: at every line feed, a carriage return
// directly before a line feed belonging to the break, and the text after the
// last line feed a line only when it is not empty. Also the quoted key-value
// pairs of such lines, found in one pass over the whole text.

#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace lunvor::gamecenter {

/// text::trim with a shortcut for the common case of launcher files: ASCII
/// blanks at the ends are dropped byte by byte, and only an end that holds a
/// non-ASCII byte needs the full White_Space decoding. Same result as
/// text::trim, since an ASCII byte is always a whole character.
inline std::string_view trim_text(std::string_view s) {
  auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  if (s.empty()) return s;
  bool ascii_ends =
      static_cast<unsigned char>(s.front()) < 0x80 && static_cast<unsigned char>(s.back()) < 0x80;
  return ascii_ends ? s : text::trim(s);
}

/// Walks the lines of a text in order without copying.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : m_rest(text) {}

  /// Stores the next line in `line` and returns true; false after the last.
  bool next(std::string_view& line) {
    if (m_rest.empty()) return false;
    size_t lf = m_rest.find('\n');
    if (lf == std::string_view::npos) {
      line = m_rest;  // a last line without line feed; never empty here
      m_rest = {};
      return true;
    }
    line = m_rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    m_rest.remove_prefix(lf + 1);
    return true;
  }

 private:
  std::string_view m_rest;
};

/// Walks the quoted pairs of a text's lines: what quoted_pair (see
/// steam_scanner.h) finds on each line LineCursor yields, in order, lines
/// without a pair left out. It finds the quotation marks and line feeds of 64
/// bytes at a time as bit masks and steps through their bits, instead of
/// searching each line several times.
class QuotedPairCursor {
 public:
  explicit QuotedPairCursor(std::string_view text);

  /// Stores the next pair, both parts trimmed, and returns true; false after
  /// the last line.
  bool next(std::string_view& key, std::string_view& value);

 private:
  /// Fills the masks for the block at m_base.
  void load_block();

  std::string_view m_text;
  size_t m_base = 0;      // start of the current 64-byte block
  uint64_t m_quotes = 0;  // quotation marks of the block not yet visited
  uint64_t m_feeds = 0;   // line feeds of the block not yet visited
  bool m_done = false;
};

}  // namespace lunvor::gamecenter
