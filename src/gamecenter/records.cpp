/*
 * Writes scan results as compact JSON by plain appending: each key literal already carries its
 * leading brace or comma and its colon, and only values pass through the JSON module's quoting.
 * Both write_scan_result overloads share write_result and differ only in how the i-th game is
 * fetched.
 */
#include "gamecenter/records.h"

#include "json/json.h"

namespace lunvor::gamecenter {

namespace {

// key_with_colon must hold its own separator, such as ",\"slug\":", since nothing else inserts
// one.
void append_member(std::string& out, std::string_view key_with_colon, std::string_view value) {
  out.append(key_with_colon);
  json::append_quoted(out, value);
}

}  // namespace

void append_game_json(std::string& out, const DiscoveredGame& game) {
  append_member(out, "{\"title\":", game.title);
  append_member(out, ",\"slug\":", game.slug);
  append_member(out, ",\"store\":", game.store);
  append_member(out, ",\"store_app_id\":", game.store_app_id);
  append_member(out, ",\"executable_path\":", game.executable_path);
  append_member(out, ",\"launch_uri\":", game.launch_uri);
  append_member(out, ",\"launch_args\":", game.launch_args);
  append_member(out, ",\"description\":", game.description);
  append_member(out, ",\"genre\":", game.genre);
  append_member(out, ",\"status\":", game.status);
  out.append(game.is_local_installed ? ",\"is_local_installed\":true}"
                                     : ",\"is_local_installed\":false}");
}

namespace {

/// The result's text with its games given one by one by `game_at`.
template <typename GameAt>
std::string write_result(const ScanResult& head, size_t count, GameAt game_at) {
  std::string out;
  // Only a size guess of 400 bytes per game; longer texts make the string grow.
  out.reserve(64 + count * 400);
  out.append(head.ok ? "{\"ok\":true" : "{\"ok\":false");
  append_member(out, ",\"platform\":", head.platform);
  out.append(",\"games\":[");
  for (size_t i = 0; i < count; ++i) {
    // A comma precedes every game but the first, so no games give "[]".
    if (i != 0) out += ',';
    append_game_json(out, game_at(i));
  }
  out.append("]}");
  return out;
}

}  // namespace

std::string write_scan_result(const ScanResult& result) {
  return write_result(result, result.games.size(),
                      [&](size_t i) -> const DiscoveredGame& { return result.games[i]; });
}

std::string write_scan_result(const std::vector<DiscoveredGame>& games,
                              std::span<const size_t> order) {
  // The default ScanResult supplies ok true and platform "macos"; every index in order must be
  // below games.size().
  return write_result(ScanResult{}, order.size(),
                      [&](size_t i) -> const DiscoveredGame& { return games[order[i]]; });
}

}  // namespace lunvor::gamecenter
