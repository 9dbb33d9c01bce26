#pragma once
// Games installed by the Steam client, found through its library list
// "libraryfolders.vdf" and its app manifests "appmanifest_*.acf".

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gamecenter/records.h"

namespace lunvor::gamecenter {

/// The key and value of a launcher-file line: the second and fourth pieces of
/// the line cut at every double quote, trimmed of White_Space; nothing when
/// the line has fewer than three double quotes. No unescaping.
std::optional<std::pair<std::string_view, std::string_view>> quoted_pair(std::string_view line);

/// A path reduced to its components for equality: repeated and trailing
/// separators and non-leading "." components do not count.
std::string path_identity(std::string_view path);

/// Appends a "steam" record for every usable app manifest under the roots
/// (each root, its "steamapps" directory and the library folders their
/// library lists name, each directory searched once) whose slug is new in
/// `seen_slugs`. Unreadable and malformed files are passed over.
void scan_steam_roots(const std::vector<std::string>& roots, SeenSlugs& seen_slugs,
                      std::vector<DiscoveredGame>& games);

}  // namespace lunvor::gamecenter
