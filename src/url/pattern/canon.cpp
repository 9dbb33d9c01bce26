// Encoders of the fixed text of URL pattern components: each validates one
// piece of a component and brings it into the form that a parsed URL's
// component has (lower-case scheme and host, canonical port, percent-encoded
// user info, path, query and fragment), so patterns compare with URLs.

#include "base/text.h"
#include "url/host.h"
#include "url/pattern/syntax.h"

namespace lunvor::url::pattern_detail {
namespace {

using detail::EncodeSet;
using detail::percent_encode_bytes;
using detail::uts46_to_ascii;

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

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
  return percent_encode_bytes(value, EncodeSet::Userinfo);
}

Result<std::string> canonicalize_password(std::string_view value) {
  return percent_encode_bytes(value, EncodeSet::Userinfo);
}

Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  bool ascii = true;
  for (unsigned char c : value) {
    if (c > 0x7F) ascii = false;
    if (c <= 0x20 || c == 0x7F ||
        std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos) {
      return fail("invalid hostname '" + std::string(value) + "'");
    }
  }
  if (ascii) return text::ascii_lower(value);
  // Pieces of a pattern may begin or end with a dot and need not be valid DNS
  // names; ToASCII leaves those rules out, as the URL parser does.
  auto converted = uts46_to_ascii(value);
  if (!converted) return fail("invalid hostname '" + std::string(value) + "'");
  return std::move(*converted);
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
  std::string result = resolve_dot_segments(percent_encode_bytes(modified, EncodeSet::Path));
  if (!leading_slash) result.erase(0, 2);
  return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  return percent_encode_bytes(value, EncodeSet::C0Control);
}

Result<std::string> canonicalize_search(std::string_view value) {
  return percent_encode_bytes(value, EncodeSet::Query);
}

Result<std::string> canonicalize_hash(std::string_view value) {
  return percent_encode_bytes(value, EncodeSet::Fragment);
}

}  // namespace lunvor::url::pattern_detail
