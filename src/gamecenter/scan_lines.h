#pragma once
// Cutting launcher files into lines: at every line feed, a carriage return
// directly before a line feed belonging to the break, and the text after the
// last line feed a line only when it is not empty.

#include <string_view>

namespace lunvor::gamecenter {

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

}  // namespace lunvor::gamecenter
