#pragma once
// Glob patterns for window and webview labels: `*` matches any run of
// characters, `?` any one character, `[abc]`, `[a-z]` and `[!abc]` one
// character of (or not of) a set; every other character stands for itself
// (write `[*]` for a literal star). A pattern without wildcards matches only
// its own text.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lunvor::base {

class Glob {
 public:
  /// Compiles a pattern; fails on a `[` without its closing `]`, on a reversed
  /// range such as `[z-a]`, and on text that is not valid UTF-8.
  static Result<Glob> compile(std::string_view pattern);

  /// True when the whole of `text` matches the pattern.
  bool matches(std::string_view text) const;

  const std::string& pattern() const { return m_pattern; }

 private:
  struct Element {
    enum class Kind { Char, AnyOne, AnyRun, Set } kind = Kind::Char;
    char32_t ch = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
    bool accepts(char32_t c) const;
  };

  std::string m_pattern;
  std::vector<Element> m_elements;
  bool m_literal = true;  // no wildcard: plain comparison
};

}  // namespace lunvor::base
