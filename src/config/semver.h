#pragma once
// Semantic version texts (major.minor.patch, optional pre-release and build
// metadata), read strictly: the program's own version must parse or start-up
// fails.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lunvor::config {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre_release;     // without the leading "-"; empty when absent
  std::string build_metadata;  // without the leading "+"; empty when absent
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

/// Reads `text` as a Semantic Versioning 2.0.0 version: three decimal numbers
/// without leading zeros that fit 64 bits, then optionally "-" and dot-separated
/// pre-release identifiers ([0-9A-Za-z-], numeric ones without leading zeros),
/// then optionally "+" and dot-separated build identifiers. No white space is
/// allowed anywhere. The error names the first fault and where it is.
Result<SemVer> parse_semver(std::string_view text);

/// The canonical text of a version ("2.50.0", "1.0.0-rc.1+build.5").
std::string to_string(const SemVer& version);

}  // namespace lunvor::config
