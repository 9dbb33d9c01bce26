/*
 * Turns Epic games into records from two kinds of source under each root: Heroic's
 * "installed.json" list and the launcher's ".item" manifests. Both kinds are read by a
 * JsonTextFields for three keys into an EntryTexts. They go through add_entry, with an EpicSource
 * supplying the keys, the launch address and the labels. The slug is "epic-" plus the slugified
 * app name for both kinds, so one app gets the same slug from either source.
 */
#include "gamecenter/epic_scanner.h"

#include <array>

#include "base/text.h"
#include "gamecenter/json_fields.h"
#include "gamecenter/scan_fs.h"
#include "gamecenter/scan_lines.h"
#include "gamecenter/slug.h"

namespace lunvor::gamecenter {

namespace {

/// The fields that differ between the two kinds of entry.
struct EpicSource {
  // Key order is title, app name, location, matching the indexes of EntryTexts.
  std::string_view title_key, app_key, location_key;
  std::string_view uri_prefix, uri_suffix;
  std::string_view description, genre;
};

constexpr EpicSource kHeroicList = {"title",
                                    "app_name",
                                    "install_path",
                                    "heroic://launch/legendary/",
                                    "",
                                    "Epic / Heroic Spiel",
                                    "Epic / Heroic"};
constexpr EpicSource kEpicManifest = {"DisplayName",
                                      "AppName",
                                      "InstallLocation",
                                      "com.epicgames.launcher://apps/",
                                      "?action=launch&silent=true",
                                      "Epic Games Spiel",
                                      "Epic Games"};

/// The title, app name and install location of one entry, as read.
using EntryTexts = std::array<std::string, 3>;

JsonTextFields fields_of(const EpicSource& source) {
  return JsonTextFields({source.title_key, source.app_key, source.location_key});
}

void add_entry(const EntryTexts& texts, const EpicSource& source, GameSink& sink) {
  std::string_view title = trim_text(texts[0]);
  std::string_view app_name = trim_text(texts[1]);
  // The title and app name are required; an empty install location is kept as empty.
  if (title.empty() || app_name.empty()) return;
  std::string slug = "epic-" + slugify(app_name);
  sink.add(std::move(slug), [&](DiscoveredGame& game) {
    game.title = std::string(title);
    game.store = "epic";
    game.store_app_id = std::string(app_name);
    game.executable_path = std::string(trim_text(texts[2]));
    game.launch_uri.append(source.uri_prefix).append(app_name).append(source.uri_suffix);
    game.description = std::string(source.description);
    game.genre = std::string(source.genre);
  });
}

/// The object entries of an "installed.json" array, in order; nothing unless
/// the whole file is a well-formed array, since a malformed file counts for
/// nothing even where its first entries were fine.
void scan_installed_list(const std::string& root, std::string& buffer, GameSink& sink) {
  std::string list_path = join_path(root, "installed.json");
  if (!path_exists(list_path) || !read_utf8_file(list_path, buffer)) return;
  json::Reader reader(buffer);
  // The file must begin with "[" after white space.
  if (reader.skip_white_space() != '[' || !reader.open_struct("a sequence")) return;
  JsonTextFields fields = fields_of(kHeroicList);
  // Entries are gathered first and only added once the whole array has checked out.
  std::vector<EntryTexts> entries;
  while (true) {
    auto more = reader.next_element();
    if (!more) return;
    if (!*more) break;
    // A non-object element is skipped if it is well formed; a malformed one ends the scan with
    // nothing added.
    if (reader.skip_white_space() != '{') {
      if (!reader.check_value()) return;  // no object: no entry
      continue;
    }
    // The new empty EntryTexts is filled by read_object.
    if (!fields.read_object(reader, entries.emplace_back())) return;
  }
  // The closing bracket must come, with nothing after it.
  if (!reader.close_seq() || !reader.end()) return;
  for (const auto& entry : entries) add_entry(entry, kHeroicList, sink);
}

}  // namespace

void scan_epic_roots(const std::vector<std::string>& roots, SeenSlugs& seen_slugs,
                     std::vector<DiscoveredGame>& games) {
  GameSink sink(seen_slugs, games);
  std::string buffer;
  JsonTextFields fields = fields_of(kEpicManifest);
  EntryTexts texts;
  for (const auto& root : roots) {
    if (!path_exists(root)) continue;
    // The list is handled before the root's manifests, so its entries reach the sink first.
    scan_installed_list(root, buffer, sink);
    list_directory(root, [&](const DirEntry& entry) {
      if (file_extension(entry.name()) != "item") return;
      // A manifest that cannot be read or lacks the fields is skipped.
      if (read_utf8_file(entry.path(), buffer) && fields.read_text(buffer, texts)) {
        add_entry(texts, kEpicManifest, sink);
      }
    });
  }
}

}  // namespace lunvor::gamecenter
