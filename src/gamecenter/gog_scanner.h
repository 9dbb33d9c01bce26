#pragma once
// Games installed through the GOG client, found by the "goggame-*.info" file
// inside each game directory.

#include <string>
#include <vector>

#include "gamecenter/records.h"

namespace lunvor::gamecenter {

/// For each root in order, each directory directly inside it and each info
/// file directly inside that: appends a "gog" record when the file names the
/// game and its slug (from the game id, else the name) is new. Unreadable and
/// malformed files are passed over.
void scan_gog_roots(const std::vector<std::string>& roots, SeenSlugs& seen_slugs,
                    std::vector<DiscoveredGame>& games);

}  // namespace lunvor::gamecenter
