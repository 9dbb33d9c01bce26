#pragma once
// Bounded HTTP GETs of the update channel (libcurl, one blocking request on
// the calling thread): only https, redirects only to https, a size limit and
// a time limit on every request, and optionally a least rate: a transfer that
// receives less for a whole window fails instead of holding the updater.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "updater/channel.h"

namespace lunvor::updater {

struct FetchLimits {
  uint64_t max_bytes = 0;
  std::chrono::seconds total{60};
  /// Fails when fewer than `min_rate` bytes per second arrive for
  /// `min_rate_window` (no such limit when either is 0).
  uint64_t min_rate = 0;
  std::chrono::seconds min_rate_window{0};
};

/// Called as the body arrives: bytes so far, total when the server said.
using FetchProgress = std::function<void(uint64_t received, std::optional<uint64_t> total)>;

/// Checks that `url` may be fetched under `policy`.
Result<void> check_update_url(const std::string& url, const TransportPolicy& policy);

/// Fetches `url` into memory. Errors: "could not reach the update server:
/// ...", "the update server answered <url> with status N", "... is larger
/// than N bytes", "the download from <url> stalled: ...", "the address ...
/// is not an https address".
Result<std::string> fetch_text(const std::string& url, const TransportPolicy& policy,
                               const FetchLimits& limits);

/// Fetches `url` into the file open at `fd` (written from its current
/// position), reporting progress.
Result<void> fetch_to_file(const std::string& url, int fd, const TransportPolicy& policy,
                           const FetchLimits& limits, const FetchProgress& progress);

}  // namespace lunvor::updater
