#pragma once
// Games installed through the Epic Games launcher (its ".item" manifests) and
// through Heroic (its "installed.json" list), both looked for in every root.

#include <string>
#include <string_view>
#include <vector>

#include "gamecenter/records.h"

namespace lunvor::json {
class Value;
}

namespace lunvor::gamecenter {

/// The trimmed text of `key` in a JSON object; the empty text when `value`
/// is no object or the key is missing or holds anything but a string.
std::string_view json_text_field(const json::Value& value, std::string_view key);

/// For each root in order: the entries of its "installed.json" array, then
/// the ".item" manifests directly inside it, each appended as an "epic"
/// record when it has a title and an app name and its slug is new. Unreadable
/// and malformed files are passed over.
void scan_epic_roots(const std::vector<std::string>& roots, SeenSlugs& seen_slugs,
                     std::vector<DiscoveredGame>& games);

}  // namespace lunvor::gamecenter
