// Glob matching of labels: a linear scan with one backtracking point per `*`,
// the classic approach that never needs more than one saved position.

#include "base/glob.h"

#include "base/text.h"

namespace lunvor::base {

bool Glob::Element::accepts(char32_t c) const {
  switch (kind) {
    case Kind::Char:
      return c == ch;
    case Kind::AnyOne:
      return true;
    case Kind::AnyRun:
      return true;
    case Kind::Set: {
      bool inside = false;
      for (auto [low, high] : ranges) inside = inside || (c >= low && c <= high);
      // A character counts as inside when any range covers it, and negation flips that: "[!a-c]"
      // rejects 'b' and accepts 'd'.
      return inside != negated;
    }
  }
  return false;
}

Result<Glob> Glob::compile(std::string_view pattern) {
  if (!text::is_valid_utf8(pattern)) return fail("glob pattern is not valid UTF-8");
  std::vector<char32_t> points;
  // The pattern is decoded into code points, so `?` and sets consume one character rather than one
  // byte.
  for (size_t pos = 0; pos < pattern.size();) points.push_back(text::decode_utf8(pattern, pos));

  Glob glob;
  glob.m_pattern = std::string(pattern);
  for (size_t i = 0; i < points.size(); ++i) {
    Element e;
    char32_t c = points[i];
    if (c == U'*') {
      e.kind = Element::Kind::AnyRun;
      while (i + 1 < points.size() && points[i + 1] == U'*') ++i;  // "**" is one run
      glob.m_literal = false;
    } else if (c == U'?') {
      e.kind = Element::Kind::AnyOne;
      glob.m_literal = false;
    } else if (c == U'[') {
      e.kind = Element::Kind::Set;
      size_t j = i + 1;
      if (j < points.size() && points[j] == U'!') {
        e.negated = true;
        ++j;
      }
      // The first member may be ']' itself: "[]a]" gives the ranges (']',']') and ('a','a') and
      // closes at the last ']'.
      bool first = true;
      while (j < points.size() && (first || points[j] != U']')) {
        char32_t low = points[j];
        char32_t high = low;
        // A '-' forms a range only when a character other than ']' follows it, so "[a-]" holds 'a'
        // and '-'.
        if (j + 2 < points.size() && points[j + 1] == U'-' && points[j + 2] != U']') {
          high = points[j + 2];
          j += 2;
          if (high < low) return fail("glob pattern has a reversed range: " + glob.m_pattern);
        }
        e.ranges.emplace_back(low, high);
        ++j;
        first = false;
      }
      if (j >= points.size()) return fail("glob pattern has an unclosed '[': " + glob.m_pattern);
      // i stops on the closing ']', and the loop's ++i then moves past it.
      i = j;
      glob.m_literal = false;
    } else {
      e.ch = c;
    }
    glob.m_elements.push_back(std::move(e));
  }
  return glob;
}

bool Glob::matches(std::string_view text) const {
  // A pattern without wildcards is valid UTF-8, so a byte comparison decides the match.
  if (m_literal) return text == m_pattern;
  std::vector<char32_t> points;
  for (size_t pos = 0; pos < text.size();) points.push_back(text::decode_utf8(text, pos));

  size_t p = 0, t = 0;
  size_t star_p = SIZE_MAX, star_t = 0;
  while (t < points.size()) {
    // At a star, its position and the text index are saved, and the star first matches nothing.
    if (p < m_elements.size() && m_elements[p].kind == Element::Kind::AnyRun) {
      star_p = p++;
      star_t = t;
    } else if (p < m_elements.size() && m_elements[p].accepts(points[t])) {
      ++p;
      ++t;
    } else if (star_p != SIZE_MAX) {
      p = star_p + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < m_elements.size() && m_elements[p].kind == Element::Kind::AnyRun) ++p;
  return p == m_elements.size();
}

}  // namespace lunvor::base
