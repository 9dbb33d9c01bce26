#pragma once
// Internals of the URL pattern matcher: the tokenizer and the pattern-string
// parser that turn one component's pattern text into a list of parts, the
// constructor-string parser that splits a whole pattern into components, the
// per-component encoders, and the compiled form of one component. Only the
// URL pattern sources (url_pattern*.cpp, url_components.cpp) include this header.

#include <cstddef>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lunvor::url::pattern_detail {

enum class TokenType {
  Open,
  Close,
  Regexp,
  Name,
  Char,
  EscapedChar,
  OtherModifier,
  Asterisk,
  End,
  InvalidChar
};

/// Strict tokenizing fails on the first malformed piece; lenient tokenizing
/// turns it into an InvalidChar token (used when splitting a constructor string).
enum class TokenizePolicy { Strict, Lenient };

struct Token {
  TokenType type = TokenType::InvalidChar;
  size_t index = 0;   // code point index of the token's first code point
  std::string value;  // UTF-8 text the token stands for (without ':' or parentheses)
};

/// Splits a pattern text into tokens; the last token is always End.
/// Fails on invalid UTF-8, and under the strict policy on a malformed piece.
Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy);

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

/// One piece of a parsed pattern: fixed text, or one matching group with an
/// optional fixed prefix and suffix, each with a modifier.
struct Part {
  PartType type = PartType::FixedText;
  std::string value;  // fixed text, or the custom regular expression
  Modifier modifier = Modifier::None;
  std::string name;
  std::string prefix;
  std::string suffix;
};

/// Options of one component: the segment delimiter that `:name` groups stop
/// at, and the code point that becomes an automatic group prefix (0 = none).
struct PatternOptions {
  char delimiter = 0;
  char prefix = 0;
};

/// Validates and encodes one piece of fixed text of a component.
using EncodingCallback = Result<std::string> (*)(std::string_view);

/// Parses one component's pattern text into its parts.
Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                               const PatternOptions& options,
                                               EncodingCallback encode);

/// One compiled component: its parts, and a regular expression for every part
/// that carries a custom one. Matching is a full match of the whole text.
class Component {
 public:
  static Result<Component> compile(std::string_view pattern, EncodingCallback encode,
                                   const PatternOptions& options);
  bool matches(std::string_view text) const;
  const std::vector<Part>& parts() const { return m_parts; }

 private:
  std::vector<Part> m_parts;
  std::vector<std::shared_ptr<const std::regex>> m_regexps;  // per part; null unless Regexp
  PatternOptions m_options;
  bool m_matches_everything = false;
};

/// The components a constructor string names; absent ones stay empty optionals.
struct PatternInit {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash;
};

/// Splits a constructor string into its components.
Result<PatternInit> parse_constructor_string(std::string_view input);

// Encoders of the components' fixed text.
Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
Result<std::string> canonicalize_port(std::string_view value);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

}  // namespace lunvor::url::pattern_detail
