/*
 * Checks a URL text from the web application: trims it, parses it, requires scheme http or https
 * and a non-empty host, and returns the trimmed text rather than the parsed form.
 */
#include "bridge/url_validation.h"

#include "base/text.h"
#include "url/url.h"

namespace lunvor {

Result<std::string> validate_http_url(std::string_view input) {
  std::string_view trimmed = text::trim(input);
  Result<url::Url> url = url::parse_url(trimmed);
  if (!url) return fail("Invalid URL: " + url.error());
  if (url->scheme != "http" && url->scheme != "https") {
    return fail("Unsupported URL scheme: " + url->scheme);
  }
  if (!url->host || url->host->empty()) return fail("URL must include a valid host");
  return std::string(trimmed);
}

}  // namespace lunvor
