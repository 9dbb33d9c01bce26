// pending: replaced when json lands
// A minimal stand-in for the token record's JSON forms so that the token
// store can be built and tested before the JSON module arrives.

#include <cctype>
#include <charconv>
#include <optional>

#include "auth/auth_tokens.h"

namespace lunvor {
namespace {

// pending: replaced when json lands
class MiniReader {
 public:
  // Holds only a view, so the text must outlive the reader; m_pos starts at 0 and only moves
  // forward.
  explicit MiniReader(std::string_view text) : m_text(text) {}

  // Accepts an object with each of the four kNames fields once, in any order and with unknown keys
  // skipped, or a four-element array in kNames order; after either, only white space may follow.
  Result<AuthTokens> record() {
    skip_ws();
    AuthTokens tokens;
    if (peek() == '[') return array(tokens);
    if (peek() != '{') return fail("invalid type, expected struct AuthTokens");
    ++m_pos;
    // seen[i] marks which field of kNames was read: a second one fails at once, and an absent one
    // fails after the closing brace.
    bool seen[4] = {};
    static constexpr std::string_view kNames[] = {"server_url", "access_token", "refresh_token",
                                                  "expires_at_timestamp"};
    skip_ws();
    while (peek() != '}') {
      auto key = string();
      if (!key) return fail("expected key");
      skip_ws();
      if (peek() != ':') return fail("expected `:`");
      ++m_pos;
      skip_ws();
      int index = -1;
      for (int i = 0; i < 4; ++i) {
        if (*key == kNames[i]) index = i;
      }
      if (index >= 0) {
        if (seen[index]) return fail("duplicate field `" + std::string(kNames[index]) + "`");
        seen[index] = true;
        if (!field(tokens, index)) return fail("invalid type");
      } else if (!skip_value()) {
        return fail("expected value");
      }
      skip_ws();
      if (peek() == ',') {
        ++m_pos;
        skip_ws();
      } else if (peek() != '}') {
        return fail("expected `,` or `}`");
      }
    }
    ++m_pos;
    for (int i = 0; i < 4; ++i) {
      if (!seen[i]) return fail("missing field `" + std::string(kNames[i]) + "`");
    }
    return end(tokens);
  }

 private:
  // Positional form: ["u","a","r",5] fills server_url, access_token, refresh_token and
  // expires_at_timestamp; two elements give "invalid length", five give "trailing characters".
  Result<AuthTokens> array(AuthTokens& tokens) {
    ++m_pos;
    for (int i = 0; i < 4; ++i) {
      skip_ws();
      if (i > 0) {
        if (peek() != ',') return fail("invalid length");
        ++m_pos;
        skip_ws();
      }
      if (!field(tokens, i)) return fail("invalid type");
    }
    skip_ws();
    if (peek() != ']') return fail("trailing characters");
    ++m_pos;
    return end(tokens);
  }

  Result<AuthTokens> end(const AuthTokens& tokens) {
    skip_ws();
    if (m_pos != m_text.size()) return fail("trailing characters");
    return tokens;
  }

  // Index 3 is the timestamp, an unquoted integer with an optional leading minus; indexes 0 to 2
  // are strings stored in kNames order.
  bool field(AuthTokens& tokens, int index) {
    if (index == 3) {
      size_t start = m_pos;
      if (peek() == '-') ++m_pos;
      while (m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
      auto [ptr, ec] = std::from_chars(m_text.data() + start, m_text.data() + m_pos,
                                       tokens.expires_at_timestamp);
      // A lone "-" or a number outside the field's range fails through ec; no digits at all fails
      // on m_pos > start.
      return ec == std::errc() && ptr == m_text.data() + m_pos && m_pos > start;
    }
    auto s = string();
    if (!s) return false;
    (index == 0 ? tokens.server_url : index == 1 ? tokens.access_token : tokens.refresh_token) = *s;
    return true;
  }

  // Starts at the opening quote and leaves m_pos past the closing one; \n, \t and \r become
  // control characters, and any other escaped character stands for itself, so \" gives a quote.
  // Text that ends before the closing quote gives nothing.
  std::optional<std::string> string() {
    if (peek() != '"') return std::nullopt;
    std::string out;
    for (++m_pos; m_pos < m_text.size(); ++m_pos) {
      char c = m_text[m_pos];
      if (c == '"') {
        ++m_pos;
        return out;
      }
      if (c == '\\' && m_pos + 1 < m_text.size()) {
        char e = m_text[++m_pos];
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
      } else {
        out += c;
      }
    }
    return std::nullopt;
  }

  // Skips one value without keeping it: strings through string(), objects and arrays by recursing
  // into their members, anything else as a run up to a delimiter or white space, such as true or
  // 12.5.
  bool skip_value() {
    if (peek() == '"') return string().has_value();
    if (peek() == '{' || peek() == '[') {
      char close = peek() == '{' ? '}' : ']';
      ++m_pos;
      skip_ws();
      while (peek() != close) {
        if (close == '}') {
          if (!string()) return false;
          skip_ws();
          if (peek() != ':') return false;
          ++m_pos;
          skip_ws();
        }
        if (!skip_value()) return false;
        skip_ws();
        if (peek() == ',') {
          ++m_pos;
          skip_ws();
        }
      }
      ++m_pos;
      return true;
    }
    size_t start = m_pos;
    while (m_pos < m_text.size() && std::string_view(",}] \t\r\n").find(m_text[m_pos]) == std::string_view::npos) ++m_pos;
    return m_pos > start;
  }

  // Gives '\0' past the end, so every test on it fails there and nothing is read out of range.
  char peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
  void skip_ws() {
    while (m_pos < m_text.size() && std::string_view(" \t\r\n").find(m_text[m_pos]) != std::string_view::npos) ++m_pos;
  }

  std::string_view m_text;
  size_t m_pos = 0;
};

// pending: replaced when json lands
void quote(std::string& out, std::string_view s) {
  // Escapes only quotes, backslashes and newlines; tabs, carriage returns and other bytes go out
  // as they are, and string() reads each back unchanged.
  out += '"';
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

}  // namespace

// pending: replaced when json lands
std::string write_auth_tokens(const AuthTokens& tokens) {
  // Writes the object form with keys in kNames order and no white space, which record() reads back
  // field for field.
  std::string out = "{\"server_url\":";
  quote(out, tokens.server_url);
  out += ",\"access_token\":";
  quote(out, tokens.access_token);
  out += ",\"refresh_token\":";
  quote(out, tokens.refresh_token);
  out += ",\"expires_at_timestamp\":" + std::to_string(tokens.expires_at_timestamp) + "}";
  return out;
}

// pending: replaced when json lands
Result<AuthTokens> read_auth_tokens(std::string_view text) { return MiniReader(text).record(); }

}  // namespace lunvor
