// pending: replaced when json lands
// A small stand-in for the JSON module's quoting and the LaunchPayload reader,
// enough for the launcher to build and be tested until the real ones arrive.

#include <string>
#include <string_view>

#include "gamecenter/launch_payload.h"
#include "platform/json.h"
#include "platform/text.h"

namespace lunvor::json {

// pending: replaced when json lands
void append_quoted(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    // Casting to unsigned keeps bytes at or above 0x80 out of the control-character branch, so
    // multibyte UTF-8 sequences are copied through unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace lunvor::json

namespace lunvor::gamecenter {
namespace {

// pending: replaced when json lands
class PendingReader {
 public:
  // The reader holds only a view, so the text must outlive it. Here the reader lives for a single
  // call in read_launch_payload.
  explicit PendingReader(std::string_view t) : m_t(t) {}

  // Accepts either an object whose keys name payload fields, or an array whose positions map to
  // fields in a fixed order. Anything else is an error, as is any non-whitespace after the closing
  // bracket. Fields that do not appear keep LaunchPayload's default values.
  Result<LaunchPayload> payload() {
    LaunchPayload p;
    skip();
    if (m_i >= m_t.size()) return err("EOF while parsing a value");
    if (m_t[m_i] == '{') {
      ++m_i;
      skip();
      // Every member after the first must be preceded by a comma. An empty object ends at once and
      // leaves every field at its default.
      bool first = true;
      while (true) {
        if (m_i >= m_t.size()) return err("EOF while parsing an object");
        if (m_t[m_i] == '}') break;
        if (!first) {
          if (m_t[m_i] != ',') return err("expected `,` or `}`");
          ++m_i;
          skip();
        }
        first = false;
        // Keys go through the same string reader as values, so escapes in a key are decoded before
        // it is matched against field names.
        auto key = string();
        if (!key) return fail(key.error());
        skip();
        if (m_i >= m_t.size() || m_t[m_i] != ':') return err("expected `:`");
        ++m_i;
        skip();
        // field consumes the value and advances m_i. An unknown key fails the whole parse rather
        // than being skipped.
        if (auto r = field(p, *key); !r) return fail(r.error());
        skip();
      }
      ++m_i;
    } else if (m_t[m_i] == '[') {
      ++m_i;
      skip();
      static const char* order[] = {"launch_uri",  "executable_path", "launch_args",
                                    "env_vars",    "working_dir",     "store"};
      // At most six elements are read, and position 3 must be a map for env_vars. For example,
      // ["a","b"] fills launch_uri and executable_path and stops at ']'. A seventh element leaves
      // m_i on a comma, which then fails as trailing characters.
      for (int k = 0; k < 6 && m_i < m_t.size() && m_t[m_i] != ']'; ++k) {
        if (k > 0) {
          if (m_t[m_i] != ',') return err("expected `,` or `]`");
          ++m_i;
          skip();
        }
        if (auto r = field(p, order[k]); !r) return fail(r.error());
        skip();
      }
      if (m_i >= m_t.size()) return err("EOF while parsing a list");
      if (m_t[m_i] != ']') return err("trailing characters");
      ++m_i;
    } else {
      return err("expected value");
    }
    skip();
    if (m_i < m_t.size()) return err("trailing characters");
    return p;
  }

 private:
  // Dispatches on the key. env_vars reads a flat object of string pairs into the map. The five
  // string fields are written through a pointer into the payload. Any other key is rejected.
  Result<void> field(LaunchPayload& p, const std::string& key) {
    if (key == "env_vars") {
      if (m_i >= m_t.size() || m_t[m_i] != '{') return type_error("a map");
      ++m_i;
      skip();
      // A comma before a pair is consumed when present but is not required.
      while (m_i < m_t.size() && m_t[m_i] != '}') {
        if (m_t[m_i] == ',') ++m_i, skip();
        auto k = string();
        if (!k) return fail(k.error());
        skip();
        if (m_i >= m_t.size() || m_t[m_i] != ':') return err("expected `:`");
        ++m_i;
        skip();
        auto v = string();
        if (!v) return fail(v.error());
        // A repeated key overwrites the value stored earlier.
        p.env_vars[*k] = *v;
        skip();
      }
      if (m_i >= m_t.size()) return err("EOF while parsing an object");
      ++m_i;
      return {};
    }
    // Picks the destination string by key. nullptr marks a key that has no string field.
    std::string* target = key == "launch_uri"        ? &p.launch_uri
                          : key == "executable_path" ? &p.executable_path
                          : key == "launch_args"     ? &p.launch_args
                          : key == "working_dir"     ? &p.working_dir
                          : key == "store"           ? &p.store
                                                     : nullptr;
    if (!target) return fail(std::string("unsupported value in the temporary reader"));
    // These fields accept only strings. null and other types are reported through type_error.
    if (m_i >= m_t.size() || m_t[m_i] != '"') return type_error("a string");
    auto v = string();
    if (!v) return fail(v.error());
    *target = *v;
    return {};
  }

  Result<std::string> string() {
    if (m_i >= m_t.size()) return err("EOF while parsing a value");
    if (m_t[m_i] != '"') return err("key must be a string");
    ++m_i;
    std::string out;
    while (true) {
      if (m_i >= m_t.size()) return err("EOF while parsing a string");
      char c = m_t[m_i++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (m_i >= m_t.size()) return err("EOF while parsing a string");
      char e = m_t[m_i++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          if (m_i + 4 > m_t.size()) return err("EOF while parsing a string");
          char32_t cp = std::stoul(std::string(m_t.substr(m_i, 4)), nullptr, 16);
          m_i += 4;
          text::append_utf8(out, cp);
          break;
        }
        default: out += e;
      }
    }
  }

  // If the value at m_i is the literal null, it is consumed and named in the message. Anything
  // else is reported as "other" and is not consumed.
  Result<void> type_error(std::string_view expected) {
    if (m_t.substr(m_i, 4) == "null") {
      m_i += 4;
      return err("invalid type: null, expected " + std::string(expected));
    }
    return err("invalid type: other, expected " + std::string(expected));
  }

  void skip() {
    while (m_i < m_t.size() &&
           (m_t[m_i] == ' ' || m_t[m_i] == '\t' || m_t[m_i] == '\n' || m_t[m_i] == '\r'))
      ++m_i;
  }

  std::unexpected<std::string> err(std::string what) const {
    size_t pos = m_t.empty() ? 0 : std::min(m_i, m_t.size() - 1);
    size_t line = 1, col = 0;
    for (size_t k = 0; !m_t.empty() && k <= pos; ++k) {
      if (m_t[k] == '\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
    return fail(what + " at line " + std::to_string(line) + " column " + std::to_string(col));
  }

  std::string_view m_t;
  size_t m_i = 0;
};

}  // namespace

// pending: replaced when json lands
Result<LaunchPayload> read_launch_payload(std::string_view text) {
  // Builds a reader over the whole text and parses a single payload from it.
  return PendingReader(text).payload();
}

}  // namespace lunvor::gamecenter
