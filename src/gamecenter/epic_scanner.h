#pragma once
// Games installed through the Epic Games launcher (its ".item" manifests) and
// through Heroic (its "installed.json" list), both looked for in every root.

#include <string>
#include <vector>

#include "gamecenter/records.h"

namespace lunvor::gamecenter {

/// For each root in order: the entries of its "installed.json" array, then
/// the ".item" manifests directly inside it, each appended as an "epic"
/// record when it has a title and an app name and its slug is new. Unreadable
/// and malformed files are passed over.
void scan_epic_roots(const std::vector<std::string>& roots, SeenSlugs& seen_slugs,
                     std::vector<DiscoveredGame>& games);

}  // namespace lunvor::gamecenter
