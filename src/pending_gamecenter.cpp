// pending: replaced when json lands
// A small strict JSON reader and the quoted-text writer, enough for the game
// scanners until the program's JSON module is merged. Error texts are terse;
// the scanners only ask whether a text parses.

#include <cstdlib>
#include <cstring>

#include "platform/json.h"
#include "platform/text.h"

namespace lunvor::json {

// pending: replaced when json lands
Value::Value(uint64_t v) {
  // Values up to INT64_MAX are stored signed, so the unsigned form holds only larger ones: 5
  // becomes int64_t 5, while 2^63 stays uint64_t.
  if (v <= static_cast<uint64_t>(INT64_MAX)) {
    m_data = static_cast<int64_t>(v);
  } else {
    m_data = v;
  }
}

// pending: replaced when json lands
const Value* Value::find(std::string_view key) const {
  // Linear scan over the key/value pairs, returning the first matching key; any non-object gives
  // null.
  if (!is_object()) return nullptr;
  for (const auto& [k, v] : as_object()) {
    if (k == key) return &v;
  }
  return nullptr;
}

// pending: replaced when json lands
void Value::set(std::string key, Value value) {
  // A null value becomes an empty object first. An existing key keeps its place and takes the new
  // value; a new key is appended, so keys stay unique and in insertion order.
  if (is_null()) m_data = Object{};
  for (auto& [k, v] : as_object()) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  as_object().emplace_back(std::move(key), std::move(value));
}

namespace {

// pending: replaced when json lands
class PendingReader {
 public:
  explicit PendingReader(std::string_view s) : m_s(s) {}

  // One value, then only whitespace may follow: "1 x" fails with "trailing characters".
  Result<Value> document() {
    auto v = value(0);
    if (!v) return v;
    skip();
    if (m_pos != m_s.size()) return fail("trailing characters");
    return v;
  }

 private:
  void skip() {
    while (m_pos < m_s.size() &&
           (m_s[m_pos] == ' ' || m_s[m_pos] == '\t' || m_s[m_pos] == '\n' || m_s[m_pos] == '\r'))
      ++m_pos;
  }

  bool word(std::string_view w) {
    if (m_s.substr(m_pos, w.size()) != w) return false;
    m_pos += w.size();
    return true;
  }

  Result<Value> value(int depth) {
    // depth grows by one for each nested array or object, so nesting beyond kMaxDepth fails before
    // any more input is read.
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    skip();
    if (m_pos >= m_s.size()) return fail("EOF while parsing a value");
    char c = m_s[m_pos];
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') {
      auto s = string();
      if (!s) return fail(s.error());
      return Value(std::move(*s));
    }
    // The literals are matched as prefixes, so "nulls" reads "null" here and then fails in
    // document on the trailing 's'.
    if (word("null")) return Value();
    if (word("true")) return Value(true);
    if (word("false")) return Value(false);
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return fail("expected value");
  }

  Result<Value> number() {
    size_t start = m_pos;
    bool integral = true;
    if (m_s[m_pos] == '-') ++m_pos;
    auto digits = [&] {
      size_t from = m_pos;
      while (m_pos < m_s.size() && m_s[m_pos] >= '0' && m_s[m_pos] <= '9') ++m_pos;
      return m_pos - from;
    };
    size_t int_start = m_pos;
    size_t n = digits();
    // Rejects a sign without digits ("-" or "-x") and leading zeros such as "01"; "0" and "-0"
    // pass.
    if (n == 0 || (n > 1 && m_s[int_start] == '0')) return fail("invalid number");
    if (m_pos < m_s.size() && m_s[m_pos] == '.') {
      ++m_pos;
      integral = false;
      if (digits() == 0) return fail("invalid number");
    }
    if (m_pos < m_s.size() && (m_s[m_pos] == 'e' || m_s[m_pos] == 'E')) {
      ++m_pos;
      integral = false;
      if (m_pos < m_s.size() && (m_s[m_pos] == '+' || m_s[m_pos] == '-')) ++m_pos;
      if (digits() == 0) return fail("invalid number");
    }
    std::string text(m_s.substr(start, m_pos - start));
    // Integral text tries a 64-bit conversion first; on overflow errno is set to ERANGE, so
    // 18446744073709551616 falls through to strtod and becomes a double. A non-negative value
    // passes through the uint64_t constructor, which stores it signed when it fits.
    if (integral) {
      errno = 0;
      if (text[0] == '-') {
        long long v = std::strtoll(text.c_str(), nullptr, 10);
        if (errno == 0) return Value(int64_t{v});
      } else {
        unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
        if (errno == 0) return Value(uint64_t{v});
      }
    }
    // Any fraction or exponent gives a double: "1.0" and "1e2" are both doubles, never integers.
    return Value(std::strtod(text.c_str(), nullptr));
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  Result<char32_t> hex4() {
    // Exactly four hex digits, either case: "00e9" gives 0xE9, and "00g9" fails with "invalid
    // escape".
    if (m_pos + 4 > m_s.size()) return fail("unexpected end of hex escape");
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(m_s[m_pos++]);
      if (h < 0) return fail("invalid escape");
      v = v * 16 + static_cast<char32_t>(h);
    }
    return v;
  }

  Result<std::string> string() {
    ++m_pos;  // opening quote
    std::string out;
    while (true) {
      size_t run = m_pos;
      // Unescaped bytes are copied in one run; a byte below 0x20 stops the run and is rejected
      // below.
      while (m_pos < m_s.size() && m_s[m_pos] != '"' && m_s[m_pos] != '\\' &&
             static_cast<unsigned char>(m_s[m_pos]) >= 0x20)
        ++m_pos;
      out.append(m_s.substr(run, m_pos - run));
      if (m_pos >= m_s.size()) return fail("EOF while parsing a string");
      char c = m_s[m_pos++];
      if (c == '"') break;
      if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (m_pos >= m_s.size()) return fail("EOF while parsing a string");
      char e = m_s[m_pos++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return fail(cp.error());
          char32_t c32 = *cp;
          if (c32 >= 0xDC00 && c32 <= 0xDFFF) return fail("invalid unicode code point");
          if (c32 >= 0xD800 && c32 <= 0xDBFF) {
            if (!word("\\u")) return fail("lone leading surrogate in hex escape");
            auto lo = hex4();
            if (!lo) return fail(lo.error());
            if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("invalid unicode code point");
            c32 = 0x10000 + ((c32 - 0xD800) << 10) + (*lo - 0xDC00);
          }
          text::append_utf8(out, c32);
          break;
        }
        default:
          return fail("invalid escape");
      }
    }
    // Raw input bytes are copied unchecked, so invalid UTF-8 anywhere in the string fails the
    // whole string here, with the same text as a bad escape.
    if (!text::is_valid_utf8(out)) return fail("invalid unicode code point");
    return out;
  }

  Result<Value> array(int depth) {
    ++m_pos;
    Array items;
    skip();
    // The empty list is handled before the loop, so "[1,]" still fails: the value after the comma
    // sees ']' and reports "expected value".
    if (m_pos < m_s.size() && m_s[m_pos] == ']') {
      ++m_pos;
      return Value(std::move(items));
    }
    while (true) {
      auto v = value(depth + 1);
      if (!v) return v;
      items.push_back(std::move(*v));
      skip();
      if (m_pos >= m_s.size()) return fail("EOF while parsing a list");
      char c = m_s[m_pos++];
      if (c == ']') return Value(std::move(items));
      if (c != ',') return fail("expected `,` or `]`");
    }
  }

  Result<Value> object(int depth) {
    ++m_pos;
    // Members are added through set, so a repeated key keeps its first position but takes the last
    // value.
    Value obj = Value(Object{});
    skip();
    if (m_pos < m_s.size() && m_s[m_pos] == '}') {
      ++m_pos;
      return obj;
    }
    while (true) {
      skip();
      if (m_pos >= m_s.size()) return fail("EOF while parsing an object");
      // A '}' after a comma lands here, so a trailing comma fails with "key must be a string".
      if (m_s[m_pos] != '"') return fail("key must be a string");
      auto key = string();
      if (!key) return fail(key.error());
      skip();
      if (m_pos >= m_s.size() || m_s[m_pos] != ':') return fail("expected `:`");
      ++m_pos;
      auto v = value(depth + 1);
      if (!v) return v;
      obj.set(std::move(*key), std::move(*v));
      skip();
      if (m_pos >= m_s.size()) return fail("EOF while parsing an object");
      char c = m_s[m_pos++];
      if (c == '}') return obj;
      if (c != ',') return fail("expected `,` or `}`");
    }
  }

  std::string_view m_s;
  size_t m_pos = 0;
};

}  // namespace

// pending: replaced when json lands
Result<Value> parse(std::string_view text) { return PendingReader(text).document(); }

// pending: replaced when json lands
void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  // Flushes the unescaped run after the last escaped byte, or the whole text when nothing needed
  // escaping.
  out.append(s.substr(run));
  out += '"';
}

}  // namespace lunvor::json
