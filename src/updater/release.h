#pragma once
// The release manifest (latest.json) and the order of versions.
//
//   {"version": "2.51.0", "notes": "...", "pub_date": "2026-12-14T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "...", "signature": "<Base64 of
//    the archive's .minisig file>"}}}

#include <string>
#include <string_view>

#include "base/result.h"
#include "config/semver.h"

namespace lunvor::updater {

/// The manifest's entry for one platform, with the release's own fields.
struct Release {
  config::SemVer version;
  std::string version_text;
  std::string notes;     // empty when the manifest has none
  std::string pub_date;  // empty when the manifest has none
  std::string url;
  std::string signature;  // the signature file's text (decoded from Base64)
};

/// This machine's platform key: "linux-" and the machine name as uname
/// prints it ("linux-x86_64", "linux-aarch64").
std::string platform_key();

/// Reads the manifest text and picks the entry of `platform`. Errors:
/// "the release manifest is malformed: ...", "the release manifest has no
/// entry for <platform>", "the release manifest's version ... is not a
/// semantic version: ...".
Result<Release> read_release_manifest(std::string_view text, std::string_view platform);

/// Semantic-versioning precedence: negative when a < b, 0 when equal (build
/// metadata is ignored), positive when a > b.
int compare_versions(const config::SemVer& a, const config::SemVer& b);

}  // namespace lunvor::updater
