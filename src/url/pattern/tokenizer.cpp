// Tokenizer of URL pattern texts: turns a pattern into open/close braces,
// `(regexp)` groups, `:name` groups, modifiers, wildcards, escaped and plain
// characters, ending with an End token.

#include <unicode/uchar.h>

#include "base/text.h"
#include "url/pattern/syntax.h"

namespace lunvor::url::pattern_detail {
namespace {

// Converts a pattern's UTF-8 text into tokens. The Tokenizer constructor decodes the whole text
// into code points with their byte offsets. run() then classifies the code point at m_index: most
// characters become one-point tokens, while '\', ':' and '(' read further and add one token
// spanning several points. add() records the token at m_index, with its value cut from the text,
// and moves m_index to the start of the next token. Malformed input fails under the strict policy;
// under the lenient one it becomes an InvalidChar token and scanning resumes.
bool is_name_code_point(char32_t c, bool first) {
  if (c == U'$' || c == U'_') return true;
  if (first) return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
  if (c == 0x200C || c == 0x200D) return true;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

class Tokenizer {
 public:
  Tokenizer(std::string_view input, TokenizePolicy policy) : m_input(input), m_policy(policy) {
    size_t pos = 0;
    while (pos < input.size()) {
      m_offsets.push_back(pos);
      m_points.push_back(text::decode_utf8(input, pos));
    }
    m_offsets.push_back(input.size());
  }

  Result<std::vector<Token>> run() {
    const size_t length = m_points.size();
    while (m_index < length) {
      seek(m_index);
      char32_t c = m_code_point;
      if (c == U'*') {
        add_default(TokenType::Asterisk);
      } else if (c == U'+' || c == U'?') {
        add_default(TokenType::OtherModifier);
      } else if (c == U'\\') {
        // A trailing backslash escapes nothing. Under the lenient policy it becomes an InvalidChar
        // token holding the backslash.
        if (m_index == length - 1) {
          if (auto r = error(m_next, m_index); !r) return fail(r.error());
          continue;
        }
        // The token's value is the escaped code point alone, and m_index moves past both points,
        // so "\." gives EscapedChar ".".
        size_t escaped = m_next;
        next();
        add(TokenType::EscapedChar, m_next, escaped, m_next - escaped);
      } else if (c == U'{') {
        add_default(TokenType::Open);
      } else if (c == U'}') {
        add_default(TokenType::Close);
      } else if (c == U':') {
        if (auto r = name(); !r) return fail(r.error());
      } else if (c == U'(') {
        if (auto r = regexp(); !r) return fail(r.error());
      } else {
        add_default(TokenType::Char);
      }
    }
    // End sits at the code point count with an empty value, so its index maps to the last entry of
    // an offset table.
    add(TokenType::End, m_index, m_index, 0);
    return std::move(m_tokens);
  }

 private:
  // m_next is always the index just after m_code_point.
  void next() { m_code_point = m_points[m_next++]; }
  void seek(size_t index) {
    m_next = index;
    next();
  }

  std::string slice(size_t start, size_t count) const {
    return std::string(
        m_input.substr(m_offsets[start], m_offsets[start + count] - m_offsets[start]));
  }

  // The token's index is the start of the whole construct, such as the ':' of a name, even when
  // its value starts later.
  void add(TokenType type, size_t next_position, size_t value_position, size_t value_length) {
    m_tokens.push_back(Token{type, m_index, slice(value_position, value_length)});
    m_index = next_position;
  }
  void add_default(TokenType type) { add(type, m_next, m_index, m_next - m_index); }

  // Under the lenient policy the InvalidChar covers value_position up to next_position. Callers
  // pass a next position just past the ':' or '(', so the rest of the text is tokenized again.
  Result<void> error(size_t next_position, size_t value_position) {
    if (m_policy == TokenizePolicy::Strict) {
      return fail("invalid pattern syntax at code point " + std::to_string(m_index));
    }
    add(TokenType::InvalidChar, next_position, value_position, next_position - value_position);
    return {};
  }

  // Reads one ID_Start code point, then ID_Continue ones, so ":id/" gives Name "id" and stops at
  // '/'. A ':' with no name after it is an error.
  Result<void> name() {
    size_t position = m_next;
    const size_t start = position;
    while (position < m_points.size()) {
      seek(position);
      if (!is_name_code_point(m_code_point, position == start)) break;
      position = m_next;
    }
    if (position <= start) return error(start, m_index);
    add(TokenType::Name, position, start, position - start);
    return {};
  }

  // Reads up to the ')' that closes depth 1; the value excludes both parentheses. "(a(?:b))"
  // yields Regexp "a(?:b)", of length 8 - 1 - 1 = 6.
  Result<void> regexp() {
    const size_t length = m_points.size();
    int depth = 1;
    size_t position = m_next;
    const size_t start = position;
    while (position < length) {
      seek(position);
      char32_t c = m_code_point;
      // Only ASCII is accepted inside the group, and a '?' right after the opening '(' is
      // rejected.
      if (c > 0x7F) return error(start, m_index);
      if (position == start && c == U'?') return error(start, m_index);
      // An escape takes the next code point as it is, so an escaped ')' does not close the group.
      if (c == U'\\') {
        if (position == length - 1) return error(start, m_index);
        next();
        if (m_code_point > 0x7F) return error(start, m_index);
        position = m_next;
        continue;
      }
      if (c == U')') {
        if (--depth == 0) {
          position = m_next;
          break;
        }
      } else if (c == U'(') {
        // A nested '(' must be followed by '?', so only groups such as "(?:...)" may nest. m_next
        // is restored so the '?' is then scanned normally.
        ++depth;
        if (position == length - 1) return error(start, m_index);
        size_t temporary = m_next;
        next();
        if (m_code_point != U'?') return error(start, m_index);
        m_next = temporary;
      }
      position = m_next;
    }
    // An unclosed group is an error, and so is an empty one such as "()".
    if (depth != 0) return error(start, m_index);
    size_t regexp_length = position - start - 1;
    if (regexp_length == 0) return error(start, m_index);
    add(TokenType::Regexp, position, start, regexp_length);
    return {};
  }

  std::string_view m_input;
  TokenizePolicy m_policy;
  std::vector<char32_t> m_points;
  std::vector<size_t> m_offsets;  // byte offset of every code point, plus the end
  std::vector<Token> m_tokens;
  size_t m_index = 0;
  size_t m_next = 0;
  char32_t m_code_point = 0;
};

}  // namespace

Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy) {
  // Validation comes first, so the decoding loop in Tokenizer only ever sees well-formed UTF-8.
  if (!text::is_valid_utf8(input)) return fail("pattern is not valid UTF-8");
  return Tokenizer(input, policy).run();
}

}  // namespace lunvor::url::pattern_detail
