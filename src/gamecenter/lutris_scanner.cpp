/*
 * Reads every ".yml" file directly inside each existing root line by line, taking the first
 * non-empty "name:" and "slug:" values, and adds a "lutris" record through a GameSink. One buffer
 * serves every file, and name and slug_value are views into it, so they are used up before the
 * next file is read.
 */
#include "gamecenter/lutris_scanner.h"

#include "base/text.h"
#include "gamecenter/scan_fs.h"
#include "gamecenter/scan_lines.h"
#include "gamecenter/slug.h"

namespace lunvor::gamecenter {

namespace {

std::string_view strip_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

void read_game_file(const std::string& path, std::string& buffer, GameSink& sink) {
  if (!read_utf8_file(path, buffer)) return;
  std::string_view name, slug_value;
  LineCursor lines(buffer);
  std::string_view raw;
  while (lines.next(raw)) {
    std::string_view line = trim_text(raw);
    // Lines shorter than five bytes cannot hold "name:" or "slug:" with its colon.
    if (line.size() < 5) continue;
    if (line.starts_with("name:")) {
      // The first line with a non-empty value wins; later ones are ignored.
      if (name.empty()) name = lutris_value(line.substr(5));
    } else if (line.starts_with("slug:")) {
      if (slug_value.empty()) slug_value = lutris_value(line.substr(5));
    }
  }
  if (name.empty()) return;
  std::string base = slug_value.empty() ? slugify(name) : std::string(slug_value);
  // The slug value is slugified once more for the record's slug, while store_app_id and the launch
  // URI keep base as it stands.
  std::string slug = "lutris-" + slugify(base);
  sink.add(std::move(slug), [&](DiscoveredGame& game) {
    game.title = std::string(name);
    game.store = "lutris";
    game.store_app_id = base;
    game.launch_uri = "lutris:rungame/" + base;
    game.description = "Lutris Spiel";
    game.genre = "Lutris";
  });
}

}  // namespace

std::string_view lutris_value(std::string_view rest) {
  // Double quotes go first, so "'x'" (double outside) gives x, but '"x"' (single outside) keeps
  // its double quotes.
  return strip_char(strip_char(trim_text(rest), '"'), '\'');
}

void scan_lutris_roots(const std::vector<std::string>& roots, SeenSlugs& seen_slugs,
                       std::vector<DiscoveredGame>& games) {
  GameSink sink(seen_slugs, games);
  std::string buffer;
  for (const auto& root : roots) {
    if (!path_exists(root)) continue;
    list_directory(root, [&](const DirEntry& entry) {
      if (file_extension(entry.name()) == "yml") read_game_file(entry.path(), buffer, sink);
    });
  }
}

}  // namespace lunvor::gamecenter
