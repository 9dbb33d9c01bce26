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
  seen_slugs.reserve(4096);
  games.reserve(256);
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

namespace {

bool is_launcher_store(std::string_view store) {
  return store == "steam" || store == "epic" || store == "gog" || store == "lutris";
}

bool is_app_store(std::string_view store) { return store == "macos_app" || store == "linux_app"; }

}  // namespace

std::unordered_set<std::string> collect_store_title_slugs(const std::vector<DiscoveredGame>& games) {
  // Only a slug that also names an application entry can remove anything,
  // so the launchers' slugs are checked against the (usually few) app slugs
  // instead of all being stored.
  std::unordered_set<std::string> app_slugs;
  for (const auto& game : games) {
    if (is_app_store(game.store)) app_slugs.insert(slugify(game.title));
  }
  std::unordered_set<std::string> slugs;
  if (app_slugs.empty()) return slugs;
  for (const auto& game : games) {
    if (!is_launcher_store(game.store)) continue;
    std::string slug = slugify(game.title);
    if (app_slugs.contains(slug)) slugs.insert(std::move(slug));
  }
  return slugs;
}

bool filter_app_duplicates(const DiscoveredGame& game,
                           const std::unordered_set<std::string>& store_title_slugs) {
  if (!is_app_store(game.store)) return true;
  if (text::ascii_istarts_with(game.store_app_id, "com.valvesoftware.steam.app.")) return false;
  return !store_title_slugs.contains(slugify(game.title));
}

namespace {

/// The full Unicode lower-case form of a title; for an all-ASCII title that
/// is its ASCII lower-case form, which spares the case-mapping library.
std::string sort_key(std::string_view title) {
  bool ascii = std::all_of(title.begin(), title.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? text::ascii_lower(title) : text::unicode_lower(title);
}

}  // namespace

std::vector<DiscoveredGame> finish_game_list(std::vector<DiscoveredGame> games) {
  auto store_title_slugs = collect_store_title_slugs(games);
  std::erase_if(games, [&](const DiscoveredGame& game) {
    return !filter_app_duplicates(game, store_title_slugs);
  });

  // Lower-case each title once, then sort positions by key; std::string
  // compares its bytes as unsigned values, which is UTF-8 byte order.
  std::vector<std::string> keys;
  keys.reserve(games.size());
  for (const auto& game : games) keys.push_back(sort_key(game.title));
  std::vector<size_t> order(games.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });

  std::vector<DiscoveredGame> sorted;
  sorted.reserve(games.size());
  for (size_t i : order) sorted.push_back(std::move(games[i]));
  return sorted;
}

Result<std::string> scan_local_games(std::optional<std::vector<std::string>> custom_paths) {
  ScanRoots roots = build_scan_roots(home_directory(), custom_paths);
  ScanResult result;
  result.games = finish_game_list(run_scanners(roots));
  return write_scan_result(result);
}

}  // namespace lunvor::gamecenter
