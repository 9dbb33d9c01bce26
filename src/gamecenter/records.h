#pragma once
// The records a scan answers with: one DiscoveredGame per game found and the
// ScanResult that carries the list across the bridge as compact JSON text.

#include <string>
#include <unordered_set>
#include <vector>

namespace lunvor::gamecenter {

/// One game found on the machine. Every field is always written; a scanner
/// sets all of them.
struct DiscoveredGame {
  std::string title;
  /// Unique among the games of one scan: a source prefix ("steam-", "epic-",
  /// "gog-", "lutris-", "macos-", "linux-") and a slugified identifier.
  std::string slug;
  /// "steam", "epic", "gog", "lutris", "macos_app" or "linux_app".
  std::string store;
  std::string store_app_id;
  std::string executable_path;
  std::string launch_uri;
  std::string launch_args;
  /// A short German text naming the source.
  std::string description;
  std::string genre;
  std::string status;
  bool is_local_installed = true;

  friend bool operator==(const DiscoveredGame&, const DiscoveredGame&) = default;
};

/// The answer of one scan: `ok` is always true, `platform` always "macos".
struct ScanResult {
  bool ok = true;
  std::string platform = "macos";
  std::vector<DiscoveredGame> games;
};

/// The slugs of the games appended so far in one scan; the first source to
/// report a slug wins.
using SeenSlugs = std::unordered_set<std::string>;

/// Compact JSON text of a scan result: keys in field order, no white space,
/// strings escaped by the JSON module's quoting. Never fails; an empty scan is
/// {"ok":true,"platform":"macos","games":[]}.
std::string write_scan_result(const ScanResult& result);

/// Appends the compact JSON object of one game to `out`.
void append_game_json(std::string& out, const DiscoveredGame& game);

}  // namespace lunvor::gamecenter
