// Compiled form of one URL pattern component and its matcher. Matching walks
// the part list directly with backtracking, which decides exactly what the
// anchored regular expression built from the same parts would; only groups
// with a custom regular expression use std::regex, for their own text.

#include "url/pattern/syntax.h"

namespace lunvor::url::pattern_detail {
namespace {

/// One attempt to match a part list against a text. Each step hands every
/// end position it can reach to a continuation, so alternatives are tried in
/// turn until the whole text is consumed.
class Matcher {
 public:
  Matcher(const std::vector<Part>& parts,
          const std::vector<std::shared_ptr<const std::regex>>& regexps, char delimiter,
          std::string_view text)
      : m_parts(parts), m_regexps(regexps), m_delimiter(delimiter), m_text(text) {}

  bool from(size_t i, size_t pos) const {
    if (i == m_parts.size()) return pos == m_text.size();
    const Part& part = m_parts[i];
    auto rest = [&](size_t end) { return from(i + 1, end); };
    switch (part.modifier) {
      case Modifier::None:
        return instance(i, pos, rest);
      case Modifier::Optional:
        return instance(i, pos, rest) || from(i + 1, pos);
      case Modifier::OneOrMore:
        return first_of_many(i, pos);
      case Modifier::ZeroOrMore:
        return first_of_many(i, pos) || from(i + 1, pos);
    }
    return false;
  }

 private:
  template <typename K>
  bool literal(std::string_view lit, size_t pos, K&& k) const {
    if (m_text.substr(pos).starts_with(lit)) return k(pos + lit.size());
    return false;
  }

  /// The part's own group (or its fixed text), without prefix and suffix.
  template <typename K>
  bool atom(size_t i, size_t pos, K&& k) const {
    const Part& part = m_parts[i];
    const size_t n = m_text.size();
    switch (part.type) {
      case PartType::FixedText:
        return literal(part.value, pos, k);
      case PartType::FullWildcard:
        for (size_t end = n + 1; end-- > pos;) {
          if (k(end)) return true;
        }
        return false;
      case PartType::SegmentWildcard:
        for (size_t end = pos + 1; end <= n; ++end) {
          if (m_delimiter != 0 && m_text[end - 1] == m_delimiter) break;
          if (k(end)) return true;
        }
        return false;
      case PartType::Regexp: {
        const std::regex& re = *m_regexps[i];
        for (size_t end = pos; end <= n; ++end) {
          if (std::regex_match(m_text.begin() + pos, m_text.begin() + end, re) && k(end))
            return true;
        }
        return false;
      }
    }
    return false;
  }

  /// prefix, group, suffix once.
  template <typename K>
  bool instance(size_t i, size_t pos, K&& k) const {
    const Part& part = m_parts[i];
    return literal(part.prefix, pos, [&](size_t a) {
      return atom(i, a, [&](size_t b) { return literal(part.suffix, b, k); });
    });
  }

  /// prefix, group, then (suffix prefix group)*, then suffix.
  bool first_of_many(size_t i, size_t pos) const {
    const Part& part = m_parts[i];
    return literal(part.prefix, pos, [&](size_t a) {
      return atom(i, a, [&](size_t b) { return after_repeat(i, b, pos); });
    });
  }

  bool after_repeat(size_t i, size_t pos, size_t started) const {
    const Part& part = m_parts[i];
    if (pos == started) {
      // An empty repetition adds nothing; stop repeating, as a regular
      // expression engine does, so the search always ends.
      return literal(part.suffix, pos, [&](size_t e) { return from(i + 1, e); });
    }
    return literal(part.suffix, pos, [&](size_t a) {
      if (from(i + 1, a)) return true;
      return literal(part.prefix, a, [&](size_t b) {
        return atom(i, b, [&](size_t c) { return after_repeat(i, c, pos); });
      });
    });
  }

  const std::vector<Part>& m_parts;
  const std::vector<std::shared_ptr<const std::regex>>& m_regexps;
  char m_delimiter;
  std::string_view m_text;
};

}  // namespace

Result<Component> Component::compile(std::string_view pattern, EncodingCallback encode,
                                     const PatternOptions& options) {
  auto parts = parse_pattern_string(pattern, options, encode);
  if (!parts) return fail(parts.error());
  Component component;
  component.m_options = options;
  component.m_regexps.resize(parts->size());
  for (size_t i = 0; i < parts->size(); ++i) {
    const Part& part = (*parts)[i];
    if (part.type != PartType::Regexp) continue;
    try {
      component.m_regexps[i] =
          std::make_shared<const std::regex>(part.value, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      return fail("invalid regular expression '" + part.value + "': " + e.what());
    }
  }
  component.m_matches_everything = parts->size() == 1 &&
                                   (*parts)[0].type == PartType::FullWildcard &&
                                   (*parts)[0].prefix.empty() && (*parts)[0].suffix.empty();
  component.m_parts = std::move(*parts);
  return component;
}

bool Component::matches(std::string_view text) const {
  if (m_matches_everything) return true;
  return Matcher(m_parts, m_regexps, m_options.delimiter, text).from(0, 0);
}

}  // namespace lunvor::url::pattern_detail
