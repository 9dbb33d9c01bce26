// Splitting an absolute URL into the components that URL patterns test.

#include "base/text.h"
#include "url/pattern/pattern.h"
#include "url/pattern/syntax.h"

namespace lunvor::platform {

namespace {

bool is_scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

Result<UrlComponents> split_url(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return fail("URL has no scheme");
  for (size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(url[i], i == 0)) return fail("URL has no valid scheme");
  }
  UrlComponents out;
  out.protocol = text::ascii_lower(url.substr(0, colon));
  const bool special = url_pattern_detail::is_special_scheme(out.protocol);
  std::string_view rest = url.substr(colon + 1);

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t end = rest.find_first_of(special ? "/?#\\" : "/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);

    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      size_t split = userinfo.find(':');
      out.username = std::string(userinfo.substr(0, split));
      if (split != std::string_view::npos) out.password = std::string(userinfo.substr(split + 1));
      authority.remove_prefix(at + 1);
    }
    size_t port_colon = std::string_view::npos;
    if (authority.starts_with('[')) {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) return fail("URL has an unclosed IPv6 address");
      if (close + 1 < authority.size()) {
        if (authority[close + 1] != ':') return fail("URL has text after its IPv6 address");
        port_colon = close + 1;
      }
    } else {
      port_colon = authority.find(':');
    }
    out.hostname = text::ascii_lower(authority.substr(0, port_colon));
    if (port_colon != std::string_view::npos) {
      std::string_view port = authority.substr(port_colon + 1);
      unsigned long value = 0;
      for (char c : port) {
        if (c < '0' || c > '9') return fail("URL has a non-numeric port");
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return fail("URL port is out of range");
      }
      if (!port.empty()) out.port = std::to_string(value);
      if (out.port == url_pattern_detail::default_port(out.protocol)) out.port.clear();
    }
  }

  size_t query = rest.find_first_of("?#");
  out.pathname = std::string(rest.substr(0, query));
  if (special && out.pathname.empty()) out.pathname.push_back('/');
  if (query != std::string_view::npos) {
    rest.remove_prefix(query);
    size_t hash = rest.find('#');
    if (rest[0] == '?') out.search = std::string(rest.substr(1, hash == std::string_view::npos ? hash : hash - 1));
    if (hash != std::string_view::npos) out.hash = std::string(rest.substr(hash + 1));
  }
  return out;
}

}  // namespace lunvor::platform
