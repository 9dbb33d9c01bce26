// The URL Standard's host parser: IPv6 in brackets, opaque hosts of
// non-special schemes, and domains (percent-decoded, through domain to ASCII,
// then IPv4 when the last label is a number).

#include "url/host.h"

#include <array>
#include <vector>

#include "base/text.h"

namespace lunvor::url::detail {
namespace {

// Past the end of its input, the `at` helper in parse_ipv6 returns this value, which lies outside
// Unicode. The loops there then stop on it without separate bounds checks.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
uint32_t hex_value(char32_t c) {
  if (is_ascii_digit(c)) return c - '0';
  // This expects a hex digit. OR-ing 0x20 lower-cases A–F, so 'B' (0x42) becomes 'b' and gives 11.
  return (c | 0x20) - 'a' + 10;
}

// The result always has at least one part: "" gives {""} and "a.b." gives {"a", "b", ""}. This
// lets callers use back() without checking for emptiness.
std::vector<std::string_view> split_on_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

/// The IPv4 number parser: decimal, "0x" hexadecimal or leading-zero octal.
/// Values above 2^32 are clamped to 2^32, which every later check refuses
/// just as it would the exact value.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // A bare "0x" leaves nothing to read, so it yields 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  constexpr uint64_t kClamp = uint64_t{1} << 32;
  for (char ch : input) {
    char32_t c = static_cast<unsigned char>(ch);
    uint32_t digit;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = hex_value(c);
    } else if (is_ascii_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // Clamping on every digit keeps the value at or below 2^32 before each step. That way value *
    // 16 + 15 never overflows 64 bits.
    value = std::min(value * radix + digit, kClamp);
  }
  return value;
}

/// The ends-in-a-number checker.
bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  // A single trailing dot is ignored, as in "1.2.3.4.". An input that was empty is not a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // An all-digit label counts even if parse_ipv4_number would reject it. "foo.09" therefore ends
  // in a number, and parse_ipv4 later refuses the whole host instead of letting it pass as a
  // domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::string serialize_ipv4(uint32_t address) {
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
         std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

Result<Host> parse_ipv4(std::string_view input) {
  const auto failure = [] { return fail("invalid IPv4 address"); };
  std::vector<std::string_view> parts = split_on_dots(input);
  // Only a trailing empty part is dropped; an empty part anywhere else fails in parse_ipv4_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return failure();
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<uint64_t> n = parse_ipv4_number(part);
    if (!n) return failure();
    numbers.push_back(*n);
  }
  // Every number but the last must fit in one byte.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return failure();
  }
  // The last number fills all remaining bytes. With one number it must be below 2^32, which also
  // refuses the clamped value. With four numbers it must be below 2^8.
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return failure();
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return Host{HostKind::Ipv4, serialize_ipv4(static_cast<uint32_t>(ipv4))};
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  // The longest run of two or more zero pieces (the first one on a tie) is
  // written as "::".
  int compress = -1, longest = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > longest) {
      compress = i;
      longest = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // After a non-first piece only one ':' is added, because that piece already wrote its
      // trailing ':'. For example, [1,0,0,0,0,0,0,0] gives "[1::]".
      out += i == 0 ? "::" : ":";
      i += longest - 1;
      continue;
    }
    uint16_t piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned nibble = (piece >> shift) & 0xF;
      // Leading zero nibbles are skipped, but the last nibble is always written, so a zero piece
      // prints as "0".
      if (nibble != 0 || started || shift == 0) {
        out += kHex[nibble];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

Result<Host> parse_ipv6(std::u32string_view input) {
  const auto failure = [] { return fail("invalid IPv6 address"); };
  std::array<uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  size_t pointer = 0;
  const auto at = [&](size_t i) { return i < input.size() ? input[i] : kEof; };
  // A leading ':' is only allowed as "::". In that case `compress` records the piece index where
  // the run of zeros will go.
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return failure();
    pointer += 2;
    compress = ++piece_index;
  }
  while (at(pointer) != kEof) {
    if (piece_index == 8) return failure();
    if (at(pointer) == ':') {
      // A second "::" fails.
      if (compress != -1) return failure();
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    // At most four hex digits are read. A fifth digit is then neither ':' nor the end, so it fails
    // below.
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      value = value * 0x10 + hex_value(at(pointer));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return failure();
      // This rewinds so that the same digits are reread as decimal IPv4.
      pointer -= length;
      // The embedded IPv4 address needs two pieces, so it must start at piece 6 or earlier.
      if (piece_index > 6) return failure();
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return failure();
          }
        }
        if (!is_ascii_digit(at(pointer))) return failure();
        while (is_ascii_digit(at(pointer))) {
          int number = static_cast<int>(at(pointer) - '0');
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return failure();
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return failure();
          ++pointer;
        }
        // Each pair of numbers fills one piece: "1.2" becomes 0x0102.
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return failure();
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single trailing ':' fails.
      if (at(pointer) == kEof) return failure();
    } else if (at(pointer) != kEof) {
      return failure();
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // The pieces parsed after "::" are moved to the end of the address. For "1::2", compress is 1
    // and piece_index is 2, so one swap exchanges address[1] and address[7], giving
    // [1,0,0,0,0,0,0,2].
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::", exactly eight pieces are required.
    return failure();
  }
  return Host{HostKind::Ipv6, serialize_ipv6(address)};
}

Result<Host> parse_opaque_host(std::u32string_view input) {
  std::string out;
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return fail("invalid domain character");
    append_percent_encoded(out, c, EncodeSet::C0Control);
  }
  // An empty input becomes an Empty host, not an Opaque one.
  return Host{out.empty() ? HostKind::Empty : HostKind::Opaque, out};
}

/// Percent-decodes the UTF-8 form of `input` into bytes.
std::string percent_decode(std::u32string_view input) {
  std::string utf8;
  for (char32_t c : input) text::append_utf8(utf8, c);
  std::string bytes;
  bytes.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    // Only a full %XX is decoded. "%zz" and a trailing "%4" are copied unchanged.
    if (utf8[i] == '%' && i + 2 < utf8.size() && is_ascii_hex_digit(utf8[i + 1]) &&
        is_ascii_hex_digit(utf8[i + 2])) {
      bytes += static_cast<char>(hex_value(utf8[i + 1]) * 16 + hex_value(utf8[i + 2]));
      i += 2;
    } else {
      bytes += utf8[i];
    }
  }
  return bytes;
}

}  // namespace

bool in_encode_set(char32_t c, EncodeSet set) {
  // Every code point outside printable ASCII belongs to every set. This includes all non-ASCII
  // characters, which are therefore always escaped.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return in_encode_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_encode_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::Userinfo:
      return in_encode_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= ']') || c == '|';
  }
  // An enum value outside the listed ones counts as in the set.
  return true;
}

namespace {

void append_escape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // Escapes use upper-case hex digits.
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

}  // namespace

void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    // This is reached only for printable ASCII, so the narrowing cast keeps the character.
    out += static_cast<char>(c);
    return;
  }
  std::string utf8;
  text::append_utf8(utf8, c);
  for (unsigned char byte : utf8) append_escape(out, byte);
}

std::string percent_encode_bytes(std::string_view bytes, EncodeSet set) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char byte : bytes) {
    // Bytes of 0x80 and above are always in the set, so multi-byte UTF-8 is escaped one byte at a
    // time.
    if (in_encode_set(byte, set)) {
      append_escape(out, byte);
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

Result<Host> parse_host(std::u32string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    // For a lone "[", the back is '[', so it fails here too.
    if (input.back() != ']' || input.size() < 2) return fail("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Opaque hosts skip percent-decoding and IDNA; only forbidden host code points are refused.
  if (opaque) return parse_opaque_host(input);
  // UTF-8 decode without BOM: invalid sequences become U+FFFD, which domain
  // to ASCII refuses.
  std::string domain = text::to_utf8_lossy(percent_decode(input));
  std::string ascii = LUNVOR_TRY(domain_to_ascii(domain));
  // The IPv4 check runs on the ToASCII result. A domain whose last label is numeric, such as
  // "example.1", must parse as IPv4 or fail.
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return Host{HostKind::Domain, std::move(ascii)};
}

}  // namespace lunvor::url::detail
