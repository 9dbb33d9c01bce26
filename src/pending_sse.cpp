// pending: replaced when json lands
// A small strict JSON reader standing in for the JSON module until it lands;
// only what the notification stream uses (parse, find, Value(uint64_t)).

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "platform/json.h"
#include "platform/text.h"

namespace lunvor::json {

// Values up to the int64_t maximum are kept as Int. Larger ones, such as 2^63, stay UInt.
Value::Value(uint64_t v) {
  if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    m_data = static_cast<int64_t>(v);
  } else {
    m_data = v;
  }
}

// Scans from the back, so the last member with a matching key would be returned. Anything that is
// not an object gives nullptr.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& members = as_object();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

namespace {

// Strict recursive-descent reader. pos is the next unread byte, and nesting depth is passed down
// as an argument rather than stored.
struct Reader {
  std::string_view s;
  size_t pos = 0;

  void skip_ws() {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r')) ++pos;
  }
  // eat consumes one expected character and literal consumes a whole word, each only on a match,
  // so a failed try leaves pos unchanged.
  bool eat(char c) {
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool literal(std::string_view word) {
    if (s.substr(pos, word.size()) != word) return false;
    pos += word.size();
    return true;
  }

  // Depth is checked before anything is read, so a value nested inside more than kMaxDepth
  // containers fails.
  Result<Value> value(int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    skip_ws();
    if (pos >= s.size()) return fail("EOF while parsing a value");
    const char c = s[pos];
    if (c == 'n' && literal("null")) return Value();
    if (c == 't' && literal("true")) return Value(true);
    if (c == 'f' && literal("false")) return Value(false);
    if (c == '"') {
      auto text = string();
      if (!text) return fail(text.error());
      return Value(std::move(*text));
    }
    if (c == '[') return array(depth);
    if (c == '{') return object(depth);
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return fail("expected value");
  }

  // Follows the JSON grammar: a single 0 or a digit run with no leading zero, then an optional
  // fraction with at least one digit, then an optional exponent with an optional sign and at least
  // one digit. For example, "01" stops after the 0 and leaves "1" for parse to reject as trailing.
  Result<Value> number() {
    const size_t start = pos;
    eat('-');
    if (eat('0')) {
    } else if (pos < s.size() && s[pos] >= '1' && s[pos] <= '9') {
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    } else {
      return fail("invalid number");
    }
    bool integer = true;
    if (eat('.')) {
      integer = false;
      if (!(pos < s.size() && s[pos] >= '0' && s[pos] <= '9')) return fail("invalid number");
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    }
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
      integer = false;
      ++pos;
      if (!eat('+')) eat('-');
      if (!(pos < s.size() && s[pos] >= '0' && s[pos] <= '9')) return fail("invalid number");
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    }
    const std::string text(s.substr(start, pos - start));
    // Negative integers go to strtoll and others to strtoull. An out-of-range value sets errno, so
    // for example 99999999999999999999 falls through to strtod and becomes a double.
    if (integer) {
      errno = 0;
      if (text[0] == '-') {
        const long long v = std::strtoll(text.c_str(), nullptr, 10);
        if (errno == 0) return Value(static_cast<int64_t>(v));
      } else {
        const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
        if (errno == 0) return Value(static_cast<uint64_t>(v));
      }
    }
    return Value(std::strtod(text.c_str(), nullptr));
  }

  Result<std::string> string() {
    // Called with pos on the opening quote. Returns with pos just past the closing quote.
    ++pos;  // opening quote
    std::string out;
    while (true) {
      if (pos >= s.size()) return fail("EOF while parsing a string");
      const char c = s[pos++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character in string");
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos >= s.size()) return fail("EOF while parsing a string");
      const char e = s[pos++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto hex = [&]() -> Result<char32_t> {
            if (pos + 4 > s.size()) return fail("EOF while parsing a string");
            char32_t v = 0;
            for (int i = 0; i < 4; ++i) {
              const char h = s[pos++];
              v <<= 4;
              if (h >= '0' && h <= '9') v |= h - '0';
              else if (h >= 'a' && h <= 'f') v |= h - 'a' + 10;
              else if (h >= 'A' && h <= 'F') v |= h - 'A' + 10;
              else return fail("invalid escape");
            }
            return v;
          };
          auto first = hex();
          if (!first) return fail(first.error());
          char32_t cp = *first;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!literal("\\u")) return fail("lone leading surrogate in hex escape");
            auto second = hex();
            if (!second) return fail(second.error());
            if (*second < 0xDC00 || *second > 0xDFFF) return fail("invalid unicode code point");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("invalid unicode code point");
          }
          text::append_utf8(out, cp);
          break;
        }
        default: return fail("invalid escape");
      }
    }
  }

  Result<Value> array(int depth) {
    ++pos;
    Array items;
    skip_ws();
    if (eat(']')) return Value(std::move(items));
    while (true) {
      auto item = value(depth + 1);
      if (!item) return item;
      items.push_back(std::move(*item));
      skip_ws();
      if (eat(']')) return Value(std::move(items));
      if (!eat(',')) return fail("expected `,` or `]`");
    }
  }

  // A repeated key replaces the earlier value in its existing position, so members stay unique and
  // keep first-seen order.
  Result<Value> object(int depth) {
    ++pos;
    Object members;
    skip_ws();
    if (eat('}')) return Value(std::move(members));
    while (true) {
      skip_ws();
      if (pos >= s.size() || s[pos] != '"') return fail("key must be a string");
      auto key = string();
      if (!key) return fail(key.error());
      skip_ws();
      if (!eat(':')) return fail("expected `:`");
      auto item = value(depth + 1);
      if (!item) return item;
      bool replaced = false;
      for (auto& [k, v] : members) {
        if (k == *key) {
          v = std::move(*item);
          replaced = true;
          break;
        }
      }
      if (!replaced) members.emplace_back(std::move(*key), std::move(*item));
      skip_ws();
      if (eat('}')) return Value(std::move(members));
      if (!eat(',')) return fail("expected `,` or `}`");
    }
  }
};

}  // namespace

Result<Value> parse(std::string_view text) {
  // The whole input is checked as UTF-8 first, so the string reader can copy bytes at or above
  // 0x80 without checking them.
  if (!text::is_valid_utf8(text)) return fail("invalid UTF-8");
  Reader reader{text};
  auto value = reader.value(0);
  if (!value) return value;
  reader.skip_ws();
  // Any non-whitespace after the value makes the parse fail.
  if (reader.pos != text.size()) return fail("trailing characters");
  return value;
}

}  // namespace lunvor::json
