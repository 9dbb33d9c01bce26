#include "gamecenter/epic_scanner.h"

#include "gamecenter/scan_fs.h"
#include "gamecenter/scan_lines.h"
#include "gamecenter/slug.h"
#include "platform/json.h"
#include "platform/text.h"

namespace lunvor::gamecenter {

std::string_view json_text_field(const json::Value& value, std::string_view key) {
  const json::Value* field = value.find(key);
  if (field == nullptr || !field->is_string()) return {};
  return trim_text(field->as_string());
}

namespace {

/// The fields that differ between the two kinds of entry.
struct EpicSource {
  std::string_view title_key, app_key, location_key;
  std::string_view uri_prefix, uri_suffix;
  std::string_view description, genre;
};

constexpr EpicSource kHeroicList = {"title", "app_name", "install_path",
                                    "heroic://launch/legendary/", "",
                                    "Epic / Heroic Spiel", "Epic / Heroic"};
constexpr EpicSource kEpicManifest = {"DisplayName", "AppName", "InstallLocation",
                                      "com.epicgames.launcher://apps/",
                                      "?action=launch&silent=true", "Epic Games Spiel",
                                      "Epic Games"};

void add_entry(const json::Value& entry, const EpicSource& source, SeenSlugs& seen_slugs,
               std::vector<DiscoveredGame>& games) {
  std::string_view title = json_text_field(entry, source.title_key);
  std::string_view app_name = json_text_field(entry, source.app_key);
  if (title.empty() || app_name.empty()) return;
  std::string slug = "epic-" + slugify(app_name);
  if (!seen_slugs.insert(slug).second) return;

  DiscoveredGame game;
  game.title = std::string(title);
  game.slug = std::move(slug);
  game.store = "epic";
  game.store_app_id = std::string(app_name);
  game.executable_path = std::string(json_text_field(entry, source.location_key));
  game.launch_uri.append(source.uri_prefix).append(app_name).append(source.uri_suffix);
  game.description = std::string(source.description);
  game.genre = std::string(source.genre);
  game.status = "installed";
  game.is_local_installed = true;
  games.push_back(std::move(game));
}

std::optional<json::Value> read_json_file(const std::string& path, std::string& buffer) {
  if (!read_utf8_file(path, buffer)) return std::nullopt;
  auto value = json::parse(buffer);
  if (!value) return std::nullopt;
  return std::move(*value);
}

void scan_installed_list(const std::string& root, std::string& buffer, SeenSlugs& seen_slugs,
                         std::vector<DiscoveredGame>& games) {
  std::string list_path = join_path(root, "installed.json");
  if (!path_exists(list_path)) return;
  auto list = read_json_file(list_path, buffer);
  if (!list || !list->is_array()) return;
  for (const auto& entry : list->as_array()) add_entry(entry, kHeroicList, seen_slugs, games);
}

}  // namespace

void scan_epic_roots(const std::vector<std::string>& roots, SeenSlugs& seen_slugs,
                     std::vector<DiscoveredGame>& games) {
  std::string buffer;
  for (const auto& root : roots) {
    if (!path_exists(root)) continue;
    scan_installed_list(root, buffer, seen_slugs, games);
    list_directory(root, [&](const DirEntry& entry) {
      if (file_extension(entry.name()) != "item") return;
      auto manifest = read_json_file(entry.path(), buffer);
      if (manifest) add_entry(*manifest, kEpicManifest, seen_slugs, games);
    });
  }
}

}  // namespace lunvor::gamecenter
