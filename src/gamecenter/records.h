#pragma once
// The records a scan answers with: one DiscoveredGame per game found and the
// ScanResult that carries the list across the bridge as compact JSON text.

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gamecenter/seen_slugs.h"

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

/// Where the scanners put what they find: the first game under a slug is
/// kept, later ones with the same slug are dropped.
class GameSink {
 public:
  GameSink(SeenSlugs& seen_slugs, std::vector<DiscoveredGame>& games)
      : m_seen_slugs(seen_slugs), m_games(games) {}

  /// When no earlier game holds `slug`: appends an installed game with that
  /// slug and lets `fill(DiscoveredGame&)` set its other fields. Otherwise
  /// does nothing; `fill` is not called.
  template <typename Fill>
  void add(std::string slug, Fill&& fill) {
    if (!m_seen_slugs.insert(slug)) return;
    DiscoveredGame& game = m_games.emplace_back();
    game.slug = std::move(slug);
    game.status = "installed";
    game.is_local_installed = true;
    fill(game);
  }

 private:
  SeenSlugs& m_seen_slugs;
  std::vector<DiscoveredGame>& m_games;
};

/// The answer of one scan: `ok` is always true, `platform` always "macos".
struct ScanResult {
  bool ok = true;
  std::string platform = "macos";
  std::vector<DiscoveredGame> games;
};

/// Compact JSON text of a scan result: keys in field order, no white space,
/// strings escaped by the JSON module's quoting. Never fails; an empty scan is
/// {"ok":true,"platform":"macos","games":[]}.
std::string write_scan_result(const ScanResult& result);

/// The same text for the default ScanResult whose games are games[order[0]],
/// games[order[1]], ..., written where they stand instead of gathered first.
std::string write_scan_result(const std::vector<DiscoveredGame>& games,
                              std::span<const size_t> order);

/// Appends the compact JSON object of one game to `out`.
void append_game_json(std::string& out, const DiscoveredGame& game);

}  // namespace lunvor::gamecenter
