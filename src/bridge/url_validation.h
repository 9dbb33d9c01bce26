#pragma once
// The gate for URL texts from the web application: only absolute http and
// https URLs with a host pass, and they pass as the caller wrote them.

#include <string>
#include <string_view>

#include "base/result.h"

namespace lunvor {

/// Trims Unicode White_Space at both ends of `input`, parses the rest as an
/// absolute URL (WHATWG URL Standard, no base) and checks that its scheme is
/// http or https and that it has a host. Returns the trimmed text itself, not
/// a normalised form. Errors: "Invalid URL: " with the parser's description,
/// "Unsupported URL scheme: " with the lower-case scheme, or "URL must include
/// a valid host".
Result<std::string> validate_http_url(std::string_view input);

}  // namespace lunvor
