/*
 * Builds and recognizes addresses of the app's local scheme, whose host is always localhost.
 */
#include "shell/shell.h"

namespace lunvor::shell {

std::string local_url(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(kLocalScheme) + "://localhost/" + std::string(path);
}

bool is_local_url(std::string_view url) {
  // The scheme must be followed directly by ':'.
  return url.size() > kLocalScheme.size() && url.starts_with(kLocalScheme) &&
         url[kLocalScheme.size()] == ':';
}

}  // namespace lunvor::shell
