/*
 * Reads the release manifest JSON, picks one platform's entry and orders semantic versions by
 * precedence. read_release_manifest reads each string field through text_member and decodes the
 * entry's signature with base64_decode, leaving it as unparsed signature-file text.
 * compare_versions orders pre-release parts with split_dots and compare_identifier.
 */
#include "updater/release.h"

#include <sys/utsname.h>

#include <algorithm>
#include <vector>

#include "json/json.h"
#include "updater/minisign.h"

namespace lunvor::updater {

namespace {

// An absent optional member reads as an empty string; a present member of another type is an error
// even when optional.
Result<std::string> text_member(const json::Value& object, std::string_view name, bool required) {
  const json::Value* value = object.find(name);
  if (!value) {
    if (required) return fail("the release manifest is malformed: " + json::missing_field(name));
    return std::string();
  }
  if (!value->is_string()) {
    return fail("the release manifest is malformed: `" + std::string(name) +
                "`: " + json::invalid_type(*value, "a string"));
  }
  return value->as_string();
}

// Empty parts are kept: "a..b" gives "a", "", "b"; an empty text gives no parts.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool numeric(std::string_view id) {
  return !id.empty() &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int compare_identifier(std::string_view a, std::string_view b) {
  bool an = numeric(a), bn = numeric(b);
  if (an && bn) {
    // No leading zeros in valid versions: the longer number is the larger.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  // A numeric identifier ranks below any alphanumeric one ("1" < "alpha"); two alphanumeric ones
  // compare bytewise.
  if (an != bn) return an ? -1 : 1;  // numeric identifiers sort first
  int c = a.compare(b);
  return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

}  // namespace

std::string platform_key() {
  // names {} zero-fills the struct before uname fills in machine.
  struct utsname names {};
  uname(&names);
  return std::string("linux-") + names.machine;
}

Result<Release> read_release_manifest(std::string_view text, std::string_view platform) {
  auto root = json::parse(text);
  if (!root) return fail("the release manifest is malformed: " + root.error());
  if (!root->is_object()) {
    return fail("the release manifest is malformed: " + json::invalid_type(*root, "an object"));
  }
  Release release;
  // Fields are read in a fixed order, so the first bad one decides the error; the version text is
  // parsed only after the platform entry and its signature.
  release.version_text = LUNVOR_TRY(text_member(*root, "version", true));
  release.notes = LUNVOR_TRY(text_member(*root, "notes", false));
  release.pub_date = LUNVOR_TRY(text_member(*root, "pub_date", false));
  const json::Value* platforms = root->find("platforms");
  if (!platforms || !platforms->is_object()) {
    return fail("the release manifest is malformed: `platforms` is not an object");
  }
  const json::Value* entry = platforms->find(platform);
  if (!entry) return fail("the release manifest has no entry for " + std::string(platform));
  if (!entry->is_object()) {
    return fail("the release manifest is malformed: the entry for " + std::string(platform) +
                " is not an object");
  }
  release.url = LUNVOR_TRY(text_member(*entry, "url", true));
  std::string signature = LUNVOR_TRY(text_member(*entry, "signature", true));
  // Only Base64 is checked here; the minisign format of the decoded text is read when
  // Updater::download runs.
  auto decoded = base64_decode(signature);
  if (!decoded) {
    return fail("the release manifest is malformed: the signature of " + std::string(platform) +
                " is not Base64");
  }
  release.signature = std::move(*decoded);
  auto version = config::parse_semver(release.version_text);
  if (!version) {
    return fail("the release manifest's version \"" + release.version_text +
                "\" is not a semantic version: " + version.error());
  }
  release.version = std::move(*version);
  return release;
}

int compare_versions(const config::SemVer& a, const config::SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A version without a pre-release part ranks above one with it.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  std::vector<std::string_view> pa = split_dots(a.pre_release), pb = split_dots(b.pre_release);
  for (size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
    if (int c = compare_identifier(pa[i], pb[i])) return c;
  }
  // When all shared identifiers are equal, the longer list ranks higher: 1.0.0-alpha <
  // 1.0.0-alpha.1.
  if (pa.size() == pb.size()) return 0;
  return pa.size() < pb.size() ? -1 : 1;
}

}  // namespace lunvor::updater
