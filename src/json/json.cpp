// The value tree, the compact writer and the wording of typed-reading faults.

#include "json/json.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "json/reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lunvor::json {
namespace {

/// Shortest text that reads back as `d`, always with a fraction or exponent
/// so that it does not read back as an integer ("3.0", "1.5", "1e+300").
void append_double(std::string& out, double d) {
  char buf[40];
  auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
  std::string_view text(buf, static_cast<size_t>(end - buf));
  out += text;
  if (std::isfinite(d) && text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

template <typename Int>
void append_integer(std::string& out, Int v) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

/// Which bytes append_quoted must replace: 0 none, 'u' \u00xx, else the
/// letter of a short form.
constexpr auto kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

/// The bytes of a little-endian word that append_quoted must replace, as
/// their high bits: control characters (below 0x20), quotation marks and
/// backslashes. Exact for every byte: no carry crosses from byte to byte.
uint64_t escape_bytes(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kLow7 = kOnes * 0x7F, kHigh = kOnes * 0x80;
  // High bit of each byte below `limit` (at most 0x80).
  auto below = [](uint64_t x, uint64_t limit) {
    return ~(((x & kLow7) + kOnes * (0x80 - limit)) | x) & kHigh;
  };
  return below(w, 0x20) | below(w ^ (kOnes * '"'), 1) | below(w ^ (kOnes * '\\'), 1);
}

/// Index of the first byte at or after `i` that append_quoted must replace
/// (a control character, a quotation mark or a backslash), or `n`. Blocks of
/// sixteen bytes, or words of eight, are tested at once; the last block or
/// word is loaded ending at `n`, its bytes before `i` masked off, so that
/// short texts and tails are not left to a byte-by-byte loop.
size_t next_escape(const char* s, size_t i, size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i high3 = _mm_set1_epi8(static_cast<char>(0xE0));
    const __m128i zero = _mm_setzero_si128();
    auto hits = [&](size_t at) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
      // A byte below 0x20 has its three high bits clear.
      __m128i hit =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                       _mm_cmpeq_epi8(_mm_and_si128(v, high3), zero));
      return static_cast<unsigned>(_mm_movemask_epi8(hit));
    };
    for (; i + 16 <= n; i += 16) {
      if (unsigned mask = hits(i)) return i + static_cast<size_t>(__builtin_ctz(mask));
    }
    if (i == n) return n;
    unsigned mask = hits(n - 16) & (~0u << (i - (n - 16)));
    return mask != 0 ? n - 16 + static_cast<size_t>(__builtin_ctz(mask)) : n;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= 8) {
      auto hits = [&](size_t at) {
        uint64_t w;
        std::memcpy(&w, s + at, 8);
        return escape_bytes(w);
      };
      for (; i + 8 <= n; i += 8) {
        if (uint64_t mask = hits(i)) return i + static_cast<size_t>(__builtin_ctzll(mask)) / 8;
      }
      if (i == n) return n;
      uint64_t mask = hits(n - 8) & (~uint64_t{0} << (8 * (i - (n - 8))));
      return mask != 0 ? n - 8 + static_cast<size_t>(__builtin_ctzll(mask)) / 8 : n;
    }
  }
  while (i < n && kEscape[static_cast<unsigned char>(s[i])] == 0) ++i;
  return i;
}

void write_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "null";
      break;
    case Value::Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      break;
    case Value::Kind::Int:
      append_integer(out, v.as_int());
      break;
    case Value::Kind::UInt:
      append_integer(out, v.as_uint());
      break;
    case Value::Kind::Double:
      // JSON has no form for infinities and NaN.
      if (std::isfinite(v.as_double()))
        append_double(out, v.as_double());
      else
        out += "null";
      break;
    case Value::Kind::String:
      append_quoted(out, v.as_string());
      break;
    case Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& item : v.as_array()) {
        if (!first) out += ',';
        first = false;
        write_value(out, item);
      }
      out += ']';
      break;
    }
    case Value::Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.as_object()) {
        if (!first) out += ',';
        first = false;
        append_quoted(out, key);
        out += ':';
        write_value(out, item);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

Value::Value(uint64_t v) {
  if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    m_data = static_cast<int64_t>(v);
  else
    m_data = v;
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& [k, v] : as_object())
    if (k == key) return &v;
  return nullptr;
}

void Value::set(std::string key, Value value) {
  if (is_null()) m_data = Object();
  Object& members = as_object();
  for (auto& [k, v] : members) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  members.emplace_back(std::move(key), std::move(value));
}

Result<Value> parse(std::string_view text) {
  Reader reader(text);
  auto value = reader.read_value();
  if (!value) return value;
  if (auto r = reader.end(); !r) return fail(std::move(r.error()));
  return value;
}

std::string write(const Value& value) {
  std::string out;
  write_value(out, value);
  return out;
}

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t start = 0;
  for (size_t i = next_escape(s.data(), 0, s.size()); i < s.size();
       i = next_escape(s.data(), i + 1, s.size())) {
    char e = kEscape[static_cast<unsigned char>(s[i])];
    out.append(s.data() + start, i - start);
    start = i + 1;
    out += '\\';
    if (e == 'u') {
      auto c = static_cast<unsigned char>(s[i]);
      out += "u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += e;
    }
  }
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

std::string describe(const Value& value) {
  std::string out;
  switch (value.kind()) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Int:
      out = "integer `";
      append_integer(out, value.as_int());
      break;
    case Value::Kind::UInt:
      out = "integer `";
      append_integer(out, value.as_uint());
      break;
    case Value::Kind::Double:
      out = "floating point `";
      append_double(out, value.as_double());
      break;
    case Value::Kind::String: {
      // The text between quotation marks, with quotation marks, backslashes
      // and control characters escaped so the message stays one line.
      out = "string \"";
      for (unsigned char c : value.as_string()) {
        switch (c) {
          case '"':
            out += "\\\"";
            break;
          case '\\':
            out += "\\\\";
            break;
          case '\n':
            out += "\\n";
            break;
          case '\r':
            out += "\\r";
            break;
          case '\t':
            out += "\\t";
            break;
          default:
            if (c < 0x20 || c == 0x7F) {
              char buf[8];
              auto end = std::to_chars(buf, buf + sizeof buf, static_cast<int>(c), 16).ptr;
              out += "\\u{";
              out.append(buf, end);
              out += '}';
            } else {
              out += static_cast<char>(c);
            }
        }
      }
      out += '"';
      return out;
    }
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  out += '`';
  return out;
}

std::string invalid_type(const Value& found, std::string_view expected) {
  std::string out = "invalid type: " + describe(found) + ", expected ";
  out += expected;
  return out;
}

std::string invalid_value(const Value& found, std::string_view expected) {
  std::string out = "invalid value: " + describe(found) + ", expected ";
  out += expected;
  return out;
}

std::string invalid_length(size_t n, std::string_view expected) {
  std::string out = "invalid length " + std::to_string(n) + ", expected ";
  out += expected;
  return out;
}

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string duplicate_field(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

Result<std::string> string_from(const Value& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.as_string();
}

Result<bool> bool_from(const Value& value) {
  if (!value.is_bool()) return fail(invalid_type(value, "a boolean"));
  return value.as_bool();
}

Result<int64_t> i64_from(const Value& value) {
  if (value.kind() == Value::Kind::Int) return value.as_int();
  if (value.kind() == Value::Kind::UInt) return fail(invalid_value(value, "i64"));
  return fail(invalid_type(value, "i64"));
}

Result<std::vector<std::string>> string_list_from(const Value& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.as_array().size());
  for (const Value& item : value.as_array()) {
    if (!item.is_string()) return fail(invalid_type(item, "a string"));
    out.push_back(item.as_string());
  }
  return out;
}

}  // namespace lunvor::json
