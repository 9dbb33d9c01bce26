#include "gamecenter/scan.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "base/text.h"
#include "gamecenter/desktop_entry_scanner.h"
#include "gamecenter/epic_scanner.h"
#include "gamecenter/gog_scanner.h"
#include "gamecenter/listing_cache.h"
#include "gamecenter/lutris_scanner.h"
#include "gamecenter/scan_fs.h"
#include "gamecenter/slug.h"
#include "gamecenter/steam_scanner.h"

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
    roots.epic.push_back(
        under_home("Library/Application Support/heroic/legendaryConfig/legendary"));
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

namespace {

/// The roots named more than once across the lists: every custom path, and
/// the application folders that both GOG and the bundle scan look in.
std::vector<std::string> repeated_roots(const ScanRoots& roots) {
  std::unordered_map<std::string_view, int> count;
  for (const auto* list : {&roots.steam, &roots.epic, &roots.gog, &roots.lutris,
                           &roots.custom_bundles, &roots.default_bundles, &roots.desktop}) {
    for (const auto& root : *list) ++count[root];
  }
  std::vector<std::string> repeated;
  for (const auto& [root, n] : count) {
    if (n > 1) repeated.emplace_back(root);
  }
  return repeated;
}

/// Games a scan makes room for before it starts.
constexpr size_t kReservedGames = 16384;

}  // namespace

std::vector<DiscoveredGame> run_scanners(const ScanRoots& roots, const std::string& plist_tool) {
  // Each repeated root is listed once; the other sources see the same entries.
  ListingCache listings(repeated_roots(roots));
  SeenSlugs seen_slugs;
  std::vector<DiscoveredGame> games;
  seen_slugs.reserve(4096);
  // Room for a large library up front: a reservation costs address space
  // only until it is written, and the records of a large library are then
  // not moved again and again into ever larger lists as it grows.
  games.reserve(kReservedGames);
  scan_steam_roots(roots.steam, seen_slugs, games);
  scan_epic_roots(roots.epic, seen_slugs, games);
  scan_gog_roots(roots.gog, seen_slugs, games);
  scan_lutris_roots(roots.lutris, seen_slugs, games);
  if (!roots.custom_bundles.empty()) {
    scan_macos_apps(roots.custom_bundles, BundleTrust::Trusted, seen_slugs, games, plist_tool);
  }
  scan_macos_apps(roots.default_bundles, BundleTrust::Untrusted, seen_slugs, games, plist_tool);
  scan_linux_desktop_roots(roots.desktop, seen_slugs, games);
  return games;
}

namespace {

bool is_launcher_store(std::string_view store) {
  return store == "steam" || store == "epic" || store == "gog" || store == "lutris";
}

bool is_app_store(std::string_view store) { return store == "macos_app" || store == "linux_app"; }

}  // namespace

std::unordered_set<std::string> collect_store_title_slugs(
    const std::vector<DiscoveredGame>& games) {
  // Only a slug that also names an application entry can remove anything,
  // so the launchers' slugs are checked against the (usually few) app slugs
  // instead of all being stored.
  SeenSlugs app_slugs;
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

/// A title's lower-case form for the sort: the full Unicode lower-case form,
/// which for an all-ASCII title is its ASCII lower-case form. That one is
/// not copied: its letters are lowered as they are read.
struct LowerTitle {
  std::string_view text;
  bool lower_ascii;

  unsigned char operator[](size_t i) const {
    auto c = static_cast<unsigned char>(text[i]);
    return lower_ascii && c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
  }
};

/// Orders two lower-case forms by their bytes as unsigned values, which is
/// UTF-8 order: negative, zero or positive.
int compare_lower(const LowerTitle& a, const LowerTitle& b) {
  size_t common = std::min(a.text.size(), b.text.size());
  for (size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return a.text.size() < b.text.size() ? -1 : a.text.size() > b.text.size() ? 1 : 0;
}

/// One game in the sort: the first sixteen bytes of its lower-case title
/// (zero-padded) as two big-endian numbers, which settle most comparisons,
/// and its position.
struct SortEntry {
  uint64_t head[2];
  size_t position;
};

uint64_t big_endian_word(const LowerTitle& title, size_t from) {
  uint64_t word = 0;
  for (size_t i = from; i < from + 8; ++i)
    word = word << 8 | (i < title.text.size() ? title[i] : 0);
  return word;
}

}  // namespace

std::vector<size_t> finished_order(const std::vector<DiscoveredGame>& games) {
  auto store_title_slugs = collect_store_title_slugs(games);
  std::vector<size_t> kept;
  kept.reserve(games.size());
  for (size_t i = 0; i < games.size(); ++i) {
    if (filter_app_duplicates(games[i], store_title_slugs)) kept.push_back(i);
  }

  // Lower-case each title once. Sorting by lower-case title and then by
  // position gives the stable order by title.
  std::vector<LowerTitle> titles(games.size());
  std::vector<std::string> unicode_forms;
  unicode_forms.reserve(kept.size());  // never moves, so views into it stay valid
  std::vector<SortEntry> entries;
  entries.reserve(kept.size());
  for (size_t i : kept) {
    std::string_view title = games[i].title;
    bool ascii = std::all_of(title.begin(), title.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    titles[i] = ascii ? LowerTitle{title, true}
                      : LowerTitle{unicode_forms.emplace_back(text::unicode_lower(title)), false};
    entries.push_back({{big_endian_word(titles[i], 0), big_endian_word(titles[i], 8)}, i});
  }
  std::sort(entries.begin(), entries.end(), [&titles](const SortEntry& a, const SortEntry& b) {
    if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
    if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
    int order = compare_lower(titles[a.position], titles[b.position]);
    return order != 0 ? order < 0 : a.position < b.position;
  });

  std::vector<size_t> order;
  order.reserve(entries.size());
  for (const auto& entry : entries) order.push_back(entry.position);
  return order;
}

std::vector<DiscoveredGame> finish_game_list(std::vector<DiscoveredGame> games) {
  std::vector<DiscoveredGame> sorted;
  std::vector<size_t> order = finished_order(games);
  sorted.reserve(order.size());
  for (size_t i : order) sorted.push_back(std::move(games[i]));
  return sorted;
}

Result<std::string> scan_local_games(std::optional<std::vector<std::string>> custom_paths) {
  ScanRoots roots = build_scan_roots(home_directory(), custom_paths);
  // The games are written in their finished order where they stand, rather
  // than moved into a sorted list first.
  std::vector<DiscoveredGame> games = run_scanners(roots);
  return write_scan_result(games, finished_order(games));
}

}  // namespace lunvor::gamecenter
