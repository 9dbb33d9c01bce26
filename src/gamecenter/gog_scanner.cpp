/*
 * Walks each existing root for game directories and reads every "goggame-*.info" file directly
 * inside them as JSON, taking its "name" and "gameId" texts and adding a "gog" record through one
 * GameSink. A single InfoReader serves all files, so the field reader, text slots and read buffer
 * are reused rather than rebuilt per file.
 */
#include "gamecenter/gog_scanner.h"

#include <array>

#include "base/text.h"
#include "gamecenter/json_fields.h"
#include "gamecenter/scan_fs.h"
#include "gamecenter/scan_lines.h"
#include "gamecenter/slug.h"

namespace lunvor::gamecenter {

namespace {

bool is_info_name(std::string_view name) {
  return name.starts_with("goggame-") && name.ends_with(".info") && text::is_valid_utf8(name);
}

/// What an info file is read for, and the texts read from it.
struct InfoReader {
  // Slot order matters: texts[0] receives "name" and texts[1] "gameId", as read_info_file indexes
  // them.
  JsonTextFields fields{{"name", "gameId"}};
  std::array<std::string, 2> texts;
  std::string buffer;
};

void read_info_file(const std::string& game_dir, const std::string& info_path, InfoReader& info,
                    GameSink& sink) {
  if (!read_utf8_file(info_path, info.buffer) || !info.fields.read_text(info.buffer, info.texts))
    return;
  std::string_view name = trim_text(info.texts[0]);
  std::string_view game_id = trim_text(info.texts[1]);
  if (name.empty()) return;
  // The game id wins over the name: with name "Foo" and an empty id the slug is "gog-" +
  // slugify("Foo").
  std::string slug = "gog-" + slugify(game_id.empty() ? name : game_id);
  sink.add(std::move(slug), [&](DiscoveredGame& game) {
    game.title = std::string(name);
    game.store = "gog";
    game.store_app_id = std::string(game_id);
    game.executable_path = path_text(game_dir);
    // Without an id the record keeps an empty launch URI.
    if (!game_id.empty()) game.launch_uri = "goggalaxy://openGameView/" + game.store_app_id;
    game.description = "GOG Spiel";
    game.genre = "GOG";
  });
}

}  // namespace

void scan_gog_roots(const std::vector<std::string>& roots, SeenSlugs& seen_slugs,
                    std::vector<DiscoveredGame>& games) {
  GameSink sink(seen_slugs, games);
  InfoReader info;
  for (const auto& root : roots) {
    if (!path_exists(root)) continue;
    list_directory(root, [&](const DirEntry& game_dir) {
      if (!game_dir.is_directory()) return;
      std::string dir = game_dir.path();
      list_directory(dir, [&](const DirEntry& entry) {
        if (is_info_name(entry.name())) read_info_file(dir, entry.path(), info, sink);
      });
    });
  }
}

}  // namespace lunvor::gamecenter
