#include "gamecenter/records.h"

#include "platform/json.h"

namespace lunvor::gamecenter {

namespace {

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

std::string write_scan_result(const ScanResult& result) {
  std::string out;
  out.reserve(64 + result.games.size() * 400);
  out.append(result.ok ? "{\"ok\":true" : "{\"ok\":false");
  append_member(out, ",\"platform\":", result.platform);
  out.append(",\"games\":[");
  bool first = true;
  for (const auto& game : result.games) {
    if (!first) out += ',';
    first = false;
    append_game_json(out, game);
  }
  out.append("]}");
  return out;
}

}  // namespace lunvor::gamecenter
