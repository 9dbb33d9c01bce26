// Encoders of the fixed text of URL pattern components: each validates one
// piece of a component and brings it into the form that a parsed URL's
// component has (lower-case scheme and host, canonical port, percent-encoded
// user info, path, query and fragment), so patterns compare with URLs.

#include <unicode/uidna.h>

#include <array>

#include "base/text.h"
#include "url/pattern/syntax.h"

namespace lunvor::platform::url_pattern_detail {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_c0_or_above_ascii(unsigned char c) { return c < 0x20 || c > 0x7E; }

/// Percent-encodes every byte that is a C0 control, DEL, non-ASCII, or in `extra`.
std::string percent_encode(std::string_view value, std::string_view extra) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (is_c0_or_above_ascii(c) || extra.find(static_cast<char>(c)) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

constexpr std::string_view kFragmentSet = " \"<>`";
constexpr std::string_view kQuerySet = " \"#<>";
constexpr std::string_view kPathSet = " \"#<>?`{}";
constexpr std::string_view kUserinfoSet = " \"#<>?`{}/:;=@[\\]^|";

bool is_single_dot(std::string_view s) { return s == "." || text::ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || text::ascii_iequals(s, ".%2e") || text::ascii_iequals(s, "%2e.") ||
         text::ascii_iequals(s, "%2e%2e");
}

/// Path segments of a path that starts with "/", with "." and ".." resolved
/// the way the URL parser resolves them.
std::string resolve_dot_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t pos = 1;
  while (true) {
    size_t slash = path.find('/', pos);
    bool last = slash == std::string_view::npos;
    std::string_view segment = path.substr(pos, last ? std::string_view::npos : slash - pos);
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    pos = slash + 1;
  }
  std::string out;
  for (std::string_view segment : segments) {
    out += '/';
    out += segment;
  }
  return out;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return "";
}

Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  if (!is_ascii_alpha(value[0])) return fail("invalid protocol '" + std::string(value) + "'");
  for (char c : value) {
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
      return fail("invalid protocol '" + std::string(value) + "'");
    }
  }
  return text::ascii_lower(value);
}

Result<std::string> canonicalize_username(std::string_view value) {
  return percent_encode(value, kUserinfoSet);
}

Result<std::string> canonicalize_password(std::string_view value) {
  return percent_encode(value, kUserinfoSet);
}

Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  bool ascii = true;
  for (unsigned char c : value) {
    if (c > 0x7F) ascii = false;
    if (c <= 0x20 || c == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) !=
                                      std::string_view::npos) {
      return fail("invalid hostname '" + std::string(value) + "'");
    }
  }
  if (ascii) return text::ascii_lower(value);
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII,
                                &status);
  if (U_FAILURE(status)) return fail("hostname conversion is unavailable");
  std::array<char, 512> buffer{};
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length = uidna_nameToASCII_UTF8(idna, value.data(), static_cast<int32_t>(value.size()),
                                          buffer.data(), buffer.size(), &info, &status);
  uidna_close(idna);
  // Pieces of a pattern may begin or end with a dot and need not be valid DNS
  // names, so the length, empty-label and hyphen rules do not apply here.
  const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                           UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0 || length > static_cast<int32_t>(buffer.size())) {
    return fail("invalid hostname '" + std::string(value) + "'");
  }
  return std::string(buffer.data(), static_cast<size_t>(length));
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (!is_ascii_hex(c) && c != '[' && c != ']' && c != ':') {
      return fail("invalid IPv6 hostname '" + std::string(value) + "'");
    }
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

Result<std::string> canonicalize_port(std::string_view value) {
  if (value.empty()) return std::string();
  unsigned long port = 0;
  for (char c : value) {
    if (!is_ascii_digit(c)) return fail("invalid port '" + std::string(value) + "'");
    port = port * 10 + static_cast<unsigned long>(c - '0');
    if (port > 65535) return fail("port out of range '" + std::string(value) + "'");
  }
  return std::to_string(port);
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  bool leading_slash = value[0] == '/';
  std::string modified = leading_slash ? "" : "/-";
  modified += value;
  std::string result = resolve_dot_segments(percent_encode(modified, kPathSet));
  if (!leading_slash) result.erase(0, 2);
  return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  return percent_encode(value, "");
}

Result<std::string> canonicalize_search(std::string_view value) {
  return percent_encode(value, kQuerySet);
}

Result<std::string> canonicalize_hash(std::string_view value) {
  return percent_encode(value, kFragmentSet);
}

}  // namespace lunvor::platform::url_pattern_detail
