#pragma once
// The scan driver: where each scanner looks, the order in which they run over
// one shared slug set and game list, the removal of application entries that
// duplicate a launcher's game, and the title sort.

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "gamecenter/app_bundle_scanner.h"
#include "gamecenter/records.h"

namespace lunvor::gamecenter {

/// The root lists of one scan, each in scan order.
struct ScanRoots {
  std::vector<std::string> steam, epic, gog, lutris, custom_bundles, default_bundles, desktop;
};

/// The home directory as raw bytes: HOME when set (even empty), else
/// USERPROFILE when set, else nothing.
std::optional<std::string> home_directory();

/// The root lists for a home directory and the caller's custom paths: the
/// default roots only with a home directory, then every custom path trimmed
/// of White_Space (blank ones skipped) appended to every list but the default
/// bundle roots.
ScanRoots build_scan_roots(const std::optional<std::string>& home,
                           const std::optional<std::vector<std::string>>& custom_paths);

/// Runs the seven scanner calls in order over one slug set and returns the
/// games in discovery order, unfiltered and unsorted.
std::vector<DiscoveredGame> run_scanners(const ScanRoots& roots,
                                         const std::string& plist_tool = std::string(kPlistTool));

/// The slugified titles of the launchers' games (steam, epic, gog, lutris),
/// as far as filter_app_duplicates can need them: those that also title an
/// application entry (macos_app, linux_app).
std::unordered_set<std::string> collect_store_title_slugs(const std::vector<DiscoveredGame>& games);

/// Whether a game stays: launcher games always do; an application entry goes
/// when its identifier starts with Steam's per-game prefix (ASCII case
/// ignored) or its slugified title names a launcher's game.
bool filter_app_duplicates(const DiscoveredGame& game,
                           const std::unordered_set<std::string>& store_title_slugs);

/// Positions of the games that finish_game_list keeps, in its order.
std::vector<size_t> finished_order(const std::vector<DiscoveredGame>& games);

/// Filters and sorts a scan's games: duplicates of launcher games removed,
/// then a stable sort by the Unicode lower-cased title compared as UTF-8 bytes.
std::vector<DiscoveredGame> finish_game_list(std::vector<DiscoveredGame> games);

/// The whole scan for the bridge command: roots from the environment and
/// `custom_paths`, every scanner, filter, sort, and the compact JSON text of
/// the ScanResult. Unreadable input only shortens the list.
Result<std::string> scan_local_games(std::optional<std::vector<std::string>> custom_paths);

}  // namespace lunvor::gamecenter
