/*
 * Implements the Reader's scanning pieces: quoted texts (decoded or only checked), escapes,
 * numbers, and typed reads of a string or an i64 whose messages describe a wrong token. All of
 * them move one cursor, m_pos, over m_text, and errors are built where it stands. Callers consume
 * an opening quote, a minus sign or an ident's first letter before calling the matching piece.
 * error_at turns a byte count into the "line L column C" suffix.
 */
#include "json/reader.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "base/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lunvor::json {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kControl =
    "control character (\\u0000-\\u001F) found while parsing a string";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// Index of the first byte at or after `i` that ends a plain run inside a
/// quoted text: a quotation mark, a backslash, a control character or a byte
/// above 0x7F (which starts a UTF-8 sequence that must be checked).
size_t scan_plain(const char* s, size_t i, size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  // Only whole 16-byte blocks are tested here; the remaining tail falls to the byte loop below.
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // Signed compare: bytes 0x80..0xFF are negative, so they count as "below
    // space" together with the control characters.
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                               _mm_cmplt_epi8(v, space));
    if (int mask = _mm_movemask_epi8(hit)) return i + static_cast<size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  for (; i < n; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return i;
  }
  return n;
}

/// Length of the well-formed UTF-8 sequence starting with a byte above 0x7F
/// at `i`, or 0 when it is ill-formed (overlong, surrogate, cut short).
size_t utf8_sequence_length(const char* s, size_t i, size_t n) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = b(i);
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0, C1, F5..FF and continuation bytes start no valid sequence. The bounds on the second byte
  // exclude overlong forms after E0 and F0, surrogates U+D800..DFFF after ED, and code points
  // above U+10FFFF after F4.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // At least need + 1 bytes must remain, so a sequence cut short by the end of the text counts as
  // ill-formed. Example: C3 A9 has need 1, its second byte lies in 80..BF, and 2 is returned.
  if (n - i <= need) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k <= need; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  return need + 1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Reader::error_at(size_t consumed, std::string_view description) const {
  size_t line = 1, line_start = 0;
  const char* base = m_text.data();
  for (const char* p = base;
       (p = static_cast<const char*>(std::memchr(p, '\n', base + consumed - p))); ++p) {
    ++line;
    line_start = static_cast<size_t>(p - base) + 1;
  }
  std::string out(description);
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(consumed - line_start);
  return out;
}

// skip_white_space yields -1 only at the end of the text.
Result<void> Reader::end() {
  if (skip_white_space() != -1) return fail(peek_error("trailing characters"));
  return {};
}

// Each byte is consumed, a mismatching one included, before the error is built.
Result<void> Reader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (m_pos == m_text.size()) return fail(error(kEofValue));
    if (m_text[m_pos++] != expected) return fail(error("expected ident"));
  }
  return {};
}

// ---- quoted texts ----

Result<void> Reader::read_string_body(std::string& out) {
  // out is cleared, not appended to. start marks the first byte not yet copied: plain bytes and
  // checked UTF-8 sequences stay in this run and are copied in one piece at the next quote or
  // backslash.
  out.clear();
  const char* s = m_text.data();
  const size_t n = m_text.size();
  size_t start = m_pos;
  for (;;) {
    size_t i = scan_plain(s, m_pos, n);
    m_pos = i;
    if (i == n) return fail(error(kEofString));
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      out.append(s + start, i - start);
      ++m_pos;
      return {};
    }
    if (c == '\\') {
      out.append(s + start, i - start);
      ++m_pos;
      if (auto r = read_escape(out); !r) return r;
      start = m_pos;
    } else if (c < 0x20) {
      ++m_pos;
      return fail(error(kControl));
    } else {
      size_t len = utf8_sequence_length(s, i, n);
      if (len == 0) {
        ++m_pos;
        return fail(error("invalid unicode code point"));
      }
      m_pos = i + len;
    }
  }
}

Result<void> Reader::skip_string_body() {
  const char* s = m_text.data();
  const size_t n = m_text.size();
  for (;;) {
    size_t i = scan_plain(s, m_pos, n);
    m_pos = i;
    if (i == n) return fail(error(kEofString));
    auto c = static_cast<unsigned char>(s[i]);
    // The cursor passes the stopping byte before any check, so each error is built after that
    // byte. A valid UTF-8 sequence then moves the cursor to the sequence's end.
    ++m_pos;
    if (c == '"') return {};
    if (c == '\\') {
      // Escapes must be well-formed; whether a \u escape names a scalar value
      // does not matter for a value that is thrown away.
      if (m_pos == n) return fail(error(kEofString));
      switch (s[m_pos++]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u':
          if (auto r = read_hex4(); !r) return fail(std::move(r.error()));
          break;
        default:
          return fail(error("invalid escape"));
      }
    } else if (c < 0x20) {
      return fail(error(kControl));
    } else {
      size_t len = utf8_sequence_length(s, i, n);
      if (len == 0) return fail(error("invalid unicode code point"));
      m_pos = i + len;
    }
  }
}

Result<uint16_t> Reader::read_hex4() {
  if (m_text.size() - m_pos < 4) {
    m_pos = m_text.size();
    return fail(error(kEofString));
  }
  int v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(m_text[m_pos + k]);
    ok = ok && h >= 0;
    v = v * 16 + (h < 0 ? 0 : h);
  }
  m_pos += 4;
  if (!ok) return fail(error("invalid escape"));
  return static_cast<uint16_t>(v);
}

Result<void> Reader::read_escape(std::string& out) {
  const size_t n = m_text.size();
  if (m_pos == n) return fail(error(kEofString));
  switch (m_text[m_pos++]) {
    case '"':
      out += '"';
      return {};
    case '\\':
      out += '\\';
      return {};
    case '/':
      out += '/';
      return {};
    case 'b':
      out += '\b';
      return {};
    case 'f':
      out += '\f';
      return {};
    case 'n':
      out += '\n';
      return {};
    case 'r':
      out += '\r';
      return {};
    case 't':
      out += '\t';
      return {};
    case 'u':
      break;
    default:
      return fail(error("invalid escape"));
  }
  auto first = read_hex4();
  if (!first) return fail(std::move(first.error()));
  uint16_t n1 = *first;
  // A trailing surrogate cannot start a pair. Any value outside D800..DFFF is one scalar value and
  // is appended as it is.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    text::append_utf8(out, n1);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char expected : {'\\', 'u'}) {
    if (m_pos == n) return fail(error(kEofString));
    if (m_text[m_pos++] != expected) return fail(error("unexpected end of hex escape"));
  }
  auto second = read_hex4();
  if (!second) return fail(std::move(second.error()));
  uint16_t n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
  text::append_utf8(out, 0x10000 + ((char32_t{n1} - 0xD800) << 10) + (n2 - 0xDC00));
  return {};
}

// ---- numbers ----

Result<void> Reader::read_number(Sign sign, Value& out) { return read_number_impl(sign, &out); }

// A null out only checks the text and builds no value. For Sign::Negative the minus sign is
// already consumed, so begin steps back to include it in the text that from_chars reads.
Result<void> Reader::read_number_impl(Sign sign, Value* out) {
  const bool negative = sign == Sign::Negative;
  const char* s = m_text.data();
  const size_t n = m_text.size();
  const size_t begin = negative ? m_pos - 1 : m_pos;
  if (m_pos == n) return fail(error(kEofValue));

  uint64_t significand = 0;
  bool wide = false;          // the integer part does not fit 64 bits
  int64_t lead_exponent = 0;  // decimal exponent of the first non-zero digit
  bool nonzero = false;
  char c = s[m_pos];
  if (c == '0') {
    ++m_pos;
    if (m_pos < n && is_digit(s[m_pos])) return fail(peek_error("invalid number"));
  } else if (c >= '1' && c <= '9') {
    nonzero = true;
    significand = static_cast<uint64_t>(c - '0');
    ++m_pos;
    while (m_pos < n && is_digit(s[m_pos])) {
      auto d = static_cast<uint64_t>(s[m_pos] - '0');
      // This test holds exactly when significand * 10 + d would pass 2^64 - 1. From then on digits
      // are only counted and the number becomes a double, so 18446744073709551616 is a double
      // while 18446744073709551615 stays an integer.
      if (!wide && significand > (std::numeric_limits<uint64_t>::max() - d) / 10) wide = true;
      if (!wide) significand = significand * 10 + d;
      ++lead_exponent;
      ++m_pos;
    }
  } else {
    ++m_pos;
    return fail(error("invalid number"));
  }

  bool is_float = wide;
  if (m_pos < n && s[m_pos] == '.') {
    ++m_pos;
    const size_t digits = m_pos;
    while (m_pos < n && is_digit(s[m_pos])) {
      if (!nonzero && s[m_pos] != '0') {
        nonzero = true;
        // With a zero integer part, the first non-zero fraction digit sets the exponent: "0.005"
        // gives -3.
        lead_exponent = -static_cast<int64_t>(m_pos - digits + 1);
      }
      ++m_pos;
    }
    if (m_pos == digits) return fail(peek_error(m_pos < n ? "invalid number" : kEofValue));
    is_float = true;
  }

  bool underflow = false;
  if (m_pos < n && (s[m_pos] == 'e' || s[m_pos] == 'E')) {
    is_float = true;
    ++m_pos;
    bool exp_negative = false;
    if (m_pos < n && (s[m_pos] == '+' || s[m_pos] == '-')) exp_negative = s[m_pos++] == '-';
    if (m_pos == n) return fail(error(kEofValue));
    if (!is_digit(s[m_pos])) {
      ++m_pos;
      return fail(error("invalid number"));
    }
    int32_t exponent = 0;
    while (m_pos < n && is_digit(s[m_pos])) {
      int d = s[m_pos++] - '0';
      if (exponent > (std::numeric_limits<int32_t>::max() - d) / 10) {
        // An exponent beyond 32 bits: out of range for a non-zero number
        // growing, zero for one shrinking.
        if (nonzero && !exp_negative && out) return fail(error("number out of range"));
        while (m_pos < n && is_digit(s[m_pos])) ++m_pos;
        underflow = true;
        break;
      }
      exponent = exponent * 10 + d;
    }
    // lead_exponent is now the decimal exponent of the first non-zero digit, which decides an
    // out-of-range result below. "1e400" has 400 and fails; "1e-400" has -400 and becomes zero.
    lead_exponent = exp_negative ? lead_exponent - exponent : lead_exponent + exponent;
  }
  if (!out) return {};

  if (!is_float) {
    if (!negative) {
      *out = Value(significand);
      return {};
    }
    // Magnitudes up to 2^63 fit when negated: the unsigned 0 - significand wraps, and 2^63 becomes
    // INT64_MIN. A larger negative integer falls through to a double.
    if (significand <= uint64_t{1} << 63) {
      *out = Value(static_cast<int64_t>(0 - significand));
      return {};
    }
  }
  double d = 0;
  if (!underflow && nonzero) {
    auto [ptr, ec] = std::from_chars(s + begin, s + m_pos, d);
    if (ec == std::errc::result_out_of_range) {
      if (lead_exponent >= 0) return fail(error("number out of range"));
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != s + m_pos) {
      return fail(error("invalid number"));
    }
  } else {
    // The zero keeps its sign, so "-0.0" is -0.0. "-0", which has no fraction or exponent, was
    // already stored above as integer 0.
    d = negative ? -0.0 : 0.0;
  }
  *out = Value(d);
  return {};
}

// ---- typed pieces ----

std::string Reader::invalid_type_here(std::string_view expected) {
  // The token at the cursor is read only to describe it. Asked for a string at "1.5", the message
  // names floating point `1.5`. An error met while reading the token is returned instead. Arrays
  // and objects are not read, and any other byte gives "expected value".
  int c = m_pos < m_text.size() ? static_cast<unsigned char>(m_text[m_pos]) : -1;
  Value found;
  Result<void> r;
  switch (c) {
    case 'n':
      ++m_pos;
      r = read_ident("ull");
      break;
    case 't':
      ++m_pos;
      r = read_ident("rue");
      found = true;
      break;
    case 'f':
      ++m_pos;
      r = read_ident("alse");
      found = false;
      break;
    case '-':
      ++m_pos;
      r = read_number(Sign::Negative, found);
      break;
    case '"': {
      ++m_pos;
      std::string s;
      r = read_string_body(s);
      found = std::move(s);
      break;
    }
    case '[':
      found = Array{};
      break;
    case '{':
      found = Object{};
      break;
    default:
      if (is_digit(static_cast<char>(c))) {
        r = read_number(Sign::Positive, found);
        break;
      }
      return peek_error("expected value");
  }
  if (!r) return std::move(r.error());
  return peek_error(invalid_type(found, expected));
}

Result<std::string> Reader::read_string(std::string_view expected) {
  int c = skip_white_space();
  if (c == -1) return fail(peek_error(kEofValue));
  if (c != '"') return fail(invalid_type_here(expected));
  ++m_pos;
  std::string out;
  if (auto r = read_string_body(out); !r) return fail(std::move(r.error()));
  return out;
}

Result<bool> Reader::try_read_string(std::string& out) {
  // Returns false when the next non-white byte is not a quote; that byte stays unread.
  if (skip_white_space() != '"') return false;
  ++m_pos;
  if (auto r = read_string_body(out); !r) return fail(std::move(r.error()));
  return true;
}

Result<int64_t> Reader::read_i64() {
  int c = skip_white_space();
  if (c == -1) return fail(peek_error(kEofValue));
  if (c != '-' && !is_digit(static_cast<char>(c))) return fail(invalid_type_here("i64"));
  if (c == '-') ++m_pos;
  Value v;
  if (auto r = read_number(c == '-' ? Sign::Negative : Sign::Positive, v); !r)
    return fail(std::move(r.error()));
  // A UInt (above INT64_MAX) is an integer out of range. A double, from a fraction, an exponent,
  // or an integer beyond the 64-bit ranges, is the wrong type.
  if (v.kind() == Value::Kind::Int) return v.as_int();
  if (v.kind() == Value::Kind::UInt) return fail(peek_error(invalid_value(v, "i64")));
  return fail(peek_error(invalid_type(v, "i64")));
}

}  // namespace lunvor::json
