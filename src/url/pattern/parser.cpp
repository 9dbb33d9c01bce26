// Parser of one component's pattern text into parts: fixed text, `:name`
// groups, `(regexp)` groups and `*` wildcards, each with an optional prefix,
// suffix and modifier; `{...}` groups set the prefix and suffix explicitly.

#include "url/pattern/syntax.h"

namespace lunvor::url::pattern_detail {
namespace {

// Turns one component's pattern text into a list of Parts. PatternParser walks the strict token
// list once. Literal characters collect in m_pending_fixed and become one encoded FixedText part
// only when a group, a modified `{...}` group or the End token forces a flush, so adjacent
// characters merge. Each group becomes a part whose regular expression is classed as a segment
// wildcard, a full wildcard or a custom Regexp, with its prefix and suffix encoded. Unnamed groups
// are numbered from 0 in order, and a repeated name fails the parse.
constexpr std::string_view kFullWildcardRegexp = ".*";

std::string escape_regexp(std::string_view input) {
  std::string out;
  for (char c : input) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// For delimiter '/' this yields "[^\/]+?", one or more characters up to the next '/'. With
// delimiter 0 it is "[^]+?".
std::string segment_wildcard_regexp(const PatternOptions& options) {
  std::string out = "[^";
  if (options.delimiter != 0) out += escape_regexp(std::string(1, options.delimiter));
  out += "]+?";
  return out;
}

class PatternParser {
 public:
  PatternParser(std::vector<Token> tokens, const PatternOptions& options, EncodingCallback encode)
      : m_tokens(std::move(tokens)),
        m_options(options),
        m_encode(encode),
        m_segment_wildcard(segment_wildcard_regexp(options)) {}

  Result<std::vector<Part>> run() {
    while (m_index < m_tokens.size()) {
      const Token* char_token = try_consume(TokenType::Char);
      const Token* name_token = try_consume(TokenType::Name);
      const Token* group_token = try_consume_regexp_or_wildcard(name_token);
      // A group may follow one literal character, which becomes its prefix only when it equals
      // options.prefix. With the path options, "/books/:id" gives fixed text "/books" and a group
      // id with prefix "/". In a hostname, "a.:b" keeps "." as fixed text.
      if (name_token || group_token) {
        std::string prefix = char_token ? char_token->value : "";
        if (!prefix.empty() &&
            !(m_options.prefix != 0 && prefix.size() == 1 && prefix[0] == m_options.prefix)) {
          m_pending_fixed += prefix;
          prefix.clear();
        }
        // Pending text is emitted before the group so the parts stay in pattern order.
        if (auto r = flush_pending(); !r) return fail(r.error());
        const Token* modifier = try_consume_modifier();
        if (auto r = add_part(prefix, name_token, group_token, "", modifier); !r)
          return fail(r.error());
        continue;
      }
      const Token* fixed = char_token ? char_token : try_consume(TokenType::EscapedChar);
      if (fixed) {
        m_pending_fixed += fixed->value;
        continue;
      }
      // In an explicit group, all literal text before the name or regexp is the prefix and all
      // text after it is the suffix. "{/:id}?" gives prefix "/" and an optional segment wildcard.
      if (try_consume(TokenType::Open)) {
        std::string prefix = consume_text();
        name_token = try_consume(TokenType::Name);
        group_token = try_consume_regexp_or_wildcard(name_token);
        std::string suffix = consume_text();
        if (!try_consume(TokenType::Close)) return fail("a group opened with '{' is not closed");
        const Token* modifier = try_consume_modifier();
        if (auto r = add_part(prefix, name_token, group_token, suffix, modifier); !r)
          return fail(r.error());
        continue;
      }
      // Anything else is an error, such as a modifier with nothing to modify as in "a?", or a
      // stray '}'. Otherwise the token is End, which is the last token.
      if (auto r = flush_pending(); !r) return fail(r.error());
      if (!try_consume(TokenType::End)) return fail("unexpected character in pattern");
    }
    return std::move(m_parts);
  }

 private:
  const Token* try_consume(TokenType type) {
    if (m_index >= m_tokens.size() || m_tokens[m_index].type != type) return nullptr;
    return &m_tokens[m_index++];
  }
  const Token* try_consume_modifier() {
    if (const Token* t = try_consume(TokenType::OtherModifier)) return t;
    return try_consume(TokenType::Asterisk);
  }
  // After a name only a regexp may follow. An Asterisk there is left for try_consume_modifier, so
  // ":path*" is a name with the zero-or-more modifier, not a name plus a wildcard.
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::Regexp);
    if (!name_token && !t) t = try_consume(TokenType::Asterisk);
    return t;
  }
  std::string consume_text() {
    std::string out;
    while (true) {
      const Token* t = try_consume(TokenType::Char);
      if (!t) t = try_consume(TokenType::EscapedChar);
      if (!t) break;
      out += t->value;
    }
    return out;
  }

  // Empty pending text adds no part. A failed encoding stops the parse with the encoder's error.
  Result<void> flush_pending() {
    if (m_pending_fixed.empty()) return {};
    auto encoded = m_encode(m_pending_fixed);
    if (!encoded) return fail(encoded.error());
    m_pending_fixed.clear();
    m_parts.push_back(Part{PartType::FixedText, std::move(*encoded), Modifier::None, "", "", ""});
    return {};
  }

  Result<void> add_part(const std::string& prefix, const Token* name_token,
                        const Token* group_token, const std::string& suffix,
                        const Token* modifier_token) {
    // The modifier token's text decides: "?" is optional, "*" is zero or more, and anything else
    // ("+") is one or more.
    Modifier modifier = Modifier::None;
    if (modifier_token) {
      if (modifier_token->value == "?")
        modifier = Modifier::Optional;
      else if (modifier_token->value == "*")
        modifier = Modifier::ZeroOrMore;
      else
        modifier = Modifier::OneOrMore;
    }
    if (!name_token && !group_token && modifier == Modifier::None) {
      m_pending_fixed += prefix;  // a plain "{text}" group joins the fixed text
      return {};
    }
    if (auto r = flush_pending(); !r) return r;
    // A text-only group with a modifier, such as "{abc}?", becomes one FixedText part carrying the
    // modifier. Its suffix is always empty, because consume_text already took all the text. "{}?"
    // adds nothing.
    if (!name_token && !group_token) {
      if (prefix.empty()) return {};
      auto encoded = m_encode(prefix);
      if (!encoded) return fail(encoded.error());
      m_parts.push_back(Part{PartType::FixedText, std::move(*encoded), modifier, "", "", ""});
      return {};
    }
    // A bare name matches one segment, '*' matches everything, and a written regexp is used as it
    // is.
    std::string regexp_value;
    if (!group_token)
      regexp_value = m_segment_wildcard;
    else if (group_token->type == TokenType::Asterisk)
      regexp_value = kFullWildcardRegexp;
    else
      regexp_value = group_token->value;

    PartType type = PartType::Regexp;
    // A regexp equal to one of the two built-in expressions is stored as that wildcard type with
    // an empty value, so "(.*)" and "*" compile alike.
    if (regexp_value == m_segment_wildcard) {
      type = PartType::SegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexp) {
      type = PartType::FullWildcard;
      regexp_value.clear();
    }
    std::string name;
    if (name_token)
      name = name_token->value;
    else
      name = std::to_string(m_next_numeric_name++);
    // Names must be unique among all parts so far, so ":a/:a" fails on the second a.
    for (const Part& part : m_parts) {
      if (part.name == name) return fail("duplicate group name '" + name + "'");
    }
    auto encoded_prefix = m_encode(prefix);
    if (!encoded_prefix) return fail(encoded_prefix.error());
    auto encoded_suffix = m_encode(suffix);
    if (!encoded_suffix) return fail(encoded_suffix.error());
    m_parts.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                           std::move(*encoded_prefix), std::move(*encoded_suffix)});
    return {};
  }

  std::vector<Token> m_tokens;
  PatternOptions m_options;
  EncodingCallback m_encode;
  std::string m_segment_wildcard;
  std::vector<Part> m_parts;
  std::string m_pending_fixed;
  size_t m_index = 0;
  int m_next_numeric_name = 0;
};

}  // namespace

Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                               const PatternOptions& options,
                                               EncodingCallback encode) {
  auto tokens = tokenize(input, TokenizePolicy::Strict);
  if (!tokens) return fail(tokens.error());
  return PatternParser(std::move(*tokens), options, encode).run();
}

}  // namespace lunvor::url::pattern_detail
