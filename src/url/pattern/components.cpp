// The components of an absolute URL as URL patterns test them, read from the
// URL parser's record, so patterns and URLs share one set of URL rules.

#include <utility>

#include "url/pattern/pattern.h"
#include "url/url.h"

namespace lunvor::url {

Result<UrlComponents> split_url(std::string_view url) {
  Url record = LUNVOR_TRY(parse_url(url));
  UrlComponents out;
  out.protocol = std::move(record.scheme);
  out.username = std::move(record.username);
  out.password = std::move(record.password);
  out.hostname = record.host.value_or("");
  if (record.port) out.port = std::to_string(*record.port);
  if (record.opaque_path) {
    if (!record.path.empty()) out.pathname = std::move(record.path[0]);
  } else {
    for (const std::string& segment : record.path) out.pathname.append("/").append(segment);
  }
  out.search = record.query.value_or("");
  out.hash = record.fragment.value_or("");
  return out;
}

}  // namespace lunvor::url
