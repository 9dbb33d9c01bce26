#pragma once
// Games configured in Lutris, found by their ".yml" game files. The files are
// read line by line for the "name:" and "slug:" keys, not parsed as YAML.

#include <string>
#include <string_view>
#include <vector>

#include "gamecenter/records.h"

namespace lunvor::gamecenter {

/// The value of a "name:"/"slug:" line given the text after its key: trimmed,
/// then stripped of double quotes and then of single quotes at both ends.
std::string_view lutris_value(std::string_view rest);

/// For each root in order and each ".yml" file directly inside it: appends a
/// "lutris" record when the file has a non-empty name and its slug is new.
/// Unreadable files are passed over.
void scan_lutris_roots(const std::vector<std::string>& roots, SeenSlugs& seen_slugs,
                       std::vector<DiscoveredGame>& games);

}  // namespace lunvor::gamecenter
