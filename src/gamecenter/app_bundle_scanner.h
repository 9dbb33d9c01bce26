#pragma once
// Games and game-streaming clients among application bundles (directories
// named "*.app"), judged by the facts of each bundle's "Contents/Info.plist".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gamecenter/records.h"

namespace lunvor::gamecenter {

/// The system's property-list tool, which converts a property list to JSON.
inline constexpr std::string_view kPlistTool = "/usr/bin/plutil";

/// The trimmed content of the first "<string>" element after the first
/// "<key>KEY</key>" of a property-list text; nothing when either is missing.
/// No XML parsing: entities stay as written and nesting is ignored.
std::optional<std::string> extract_xml_plist_key(std::string_view plist, std::string_view key);

/// The three facts a bundle's property list gives; each empty when unknown.
struct BundleFacts {
  std::string display_name, identifier, category;
};

/// Reads the facts of the property list at `plist_path`: through `plist_tool`
/// when it runs, exits with status 0 and prints one JSON value; otherwise from
/// the file's text by extract_xml_plist_key.
BundleFacts read_bundle_facts(const std::string& plist_path, const std::string& plist_tool);

/// Whether the bundles inside a root count as games without further checks.
enum class BundleTrust { Trusted, Untrusted };

/// Appends a "macos_app" record for every accepted bundle of the roots: a
/// root that is itself a bundle is its only candidate and always trusted;
/// otherwise the bundles directly inside it, trusted as `trust` says.
/// Untrusted bundles need a games category or a gaming keyword in the title
/// or identifier; Steam's per-game shortcuts are always dropped.
void scan_macos_apps(const std::vector<std::string>& roots, BundleTrust trust,
                     SeenSlugs& seen_slugs, std::vector<DiscoveredGame>& games,
                     const std::string& plist_tool = std::string(kPlistTool));

}  // namespace lunvor::gamecenter
