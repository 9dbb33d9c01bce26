// The URL record's serialiser and the table of special schemes.

#include <algorithm>

#include "url/url.h"

namespace lunvor::url {

// Exact, case-sensitive match: "HTTP" is not special, so the parser lowercases schemes first.
bool is_special_scheme(std::string_view scheme) {
  return std::ranges::find(kSpecialSchemes, scheme) != kSpecialSchemes.end();
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "ftp") return 21;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out = scheme + ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ':' + password;
      out += '@';
    }
    out += *host;
    if (port) out += ':' + std::to_string(*port);
  }
  if (opaque_path) {
    // An opaque path is the single element path[0], written without a leading slash.
    out += path[0];
  } else {
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const std::string& segment : path) out += '/' + segment;
  }
  if (query) out += '?' + *query;
  if (fragment) out += '#' + *fragment;
  return out;
}

}  // namespace lunvor::url
