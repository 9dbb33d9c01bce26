#include "gamecenter/scan.h"

#include <algorithm>
#include <cstdlib>

#include "gamecenter/desktop_entry_scanner.h"
#include "gamecenter/epic_scanner.h"
#include "gamecenter/gog_scanner.h"
#include "gamecenter/lutris_scanner.h"
#include "gamecenter/scan_fs.h"
#include "gamecenter/slug.h"
#include "gamecenter/steam_scanner.h"
#include "platform/text.h"

namespace lunvor::gamecenter {

std::optional<std::string> home_directory() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (const char* value = std::getenv(name)) return std::string(value);
  }
  return std::nullopt;
}

ScanRoots build_scan_roots(const std::optional<std::string>& home,
                           const std::optional<std::vector<std::string>>& custom_paths) {
  ScanRoots roots;
  if (home) {
    auto under_home = [&](std::string_view sub) { return join_path(*home, sub); };
    roots.steam.push_back(under_home("Library/Application Support/Steam/steamapps"));
    roots.epic.push_back(
        under_home("Library/Application Support/Epic/EpicGamesLauncher/Data/Manifests"));
    roots.epic.push_back(under_home("Library/Application Support/heroic/legendaryConfig/legendary"));
    roots.gog = {"/Applications", under_home("Applications")};
    roots.default_bundles = {"/Applications", under_home("Applications")};
  }
  if (custom_paths) {
    for (const auto& raw : *custom_paths) {
      std::string path(text::trim(raw));
      if (path.empty()) continue;
      for (auto* list : {&roots.custom_bundles, &roots.steam, &roots.epic, &roots.gog,
                         &roots.desktop, &roots.lutris}) {
        list->push_back(path);
      }
    }
  }
  return roots;
}

std::vector<DiscoveredGame> run_scanners(const ScanRoots& roots, const std::string& plist_tool) {
  SeenSlugs seen_slugs;
  std::vector<DiscoveredGame> games;
  scan_steam_roots(roots.steam, seen_slugs, games);
  scan_epic_roots(roots.epic, seen_slugs, games);
  scan_gog_roots(roots.gog, seen_slugs, games);
  scan_lutris_roots(roots.lutris, seen_slugs, games);
  if (!roots.custom_bundles.empty()) {
    scan_macos_apps(roots.custom_bundles, true, seen_slugs, games, plist_tool);
  }
  scan_macos_apps(roots.default_bundles, false, seen_slugs, games, plist_tool);
  scan_linux_desktop_roots(roots.desktop, seen_slugs, games);
  return games;
}

std::unordered_set<std::string> collect_store_title_slugs(const std::vector<DiscoveredGame>& games) {
  std::unordered_set<std::string> slugs;
  for (const auto& game : games) {
    if (game.store == "steam" || game.store == "epic" || game.store == "gog" ||
        game.store == "lutris") {
      slugs.insert(slugify(game.title));
    }
  }
  return slugs;
}

bool filter_app_duplicates(const DiscoveredGame& game,
                           const std::unordered_set<std::string>& store_title_slugs) {
  if (game.store != "macos_app" && game.store != "linux_app") return true;
  if (text::ascii_istarts_with(game.store_app_id, "com.valvesoftware.steam.app.")) return false;
  return !store_title_slugs.contains(slugify(game.title));
}

std::vector<DiscoveredGame> finish_game_list(std::vector<DiscoveredGame> games) {
  auto store_title_slugs = collect_store_title_slugs(games);
  std::erase_if(games, [&](const DiscoveredGame& game) {
    return !filter_app_duplicates(game, store_title_slugs);
  });

  // Lower-case each title once, then sort positions by key; std::string
  // compares its bytes as unsigned values, which is UTF-8 byte order.
  struct Keyed {
    std::string key;
    size_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(games.size());
  for (size_t i = 0; i < games.size(); ++i) keyed.push_back({text::unicode_lower(games[i].title), i});
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& a, const Keyed& b) { return a.key < b.key; });

  std::vector<DiscoveredGame> sorted;
  sorted.reserve(games.size());
  for (const auto& k : keyed) sorted.push_back(std::move(games[k.index]));
  return sorted;
}

Result<std::string> scan_local_games(std::optional<std::vector<std::string>> custom_paths) {
  ScanRoots roots = build_scan_roots(home_directory(), custom_paths);
  ScanResult result;
  result.games = finish_game_list(run_scanners(roots));
  return write_scan_result(result);
}

}  // namespace lunvor::gamecenter
