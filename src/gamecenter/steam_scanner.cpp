/*
 * Finds Steam games under a list of root directories. collect_scan_dirs first turns the roots into
 * an ordered list of distinct directories, compared by path_identity: each root, its "steamapps"
 * child, and the library folders that a libraryfolders.vdf there names. scan_steam_roots then
 * lists each of these directories and hands every appmanifest_*.acf entry to read_manifest.
 * read_manifest parses the manifest's quoted pairs and adds a record through one shared GameSink.
 */
#include "gamecenter/steam_scanner.h"

#include <unordered_set>

#include "base/text.h"
#include "gamecenter/scan_fs.h"
#include "gamecenter/scan_lines.h"
#include "gamecenter/slug.h"

namespace lunvor::gamecenter {

// Only the first four quotes count: `"name"  "Portal 2"` gives name and Portal 2. With no fourth
// quote, as in `"a" "b c`, the value is everything after the third quote.
std::optional<std::pair<std::string_view, std::string_view>> quoted_pair(std::string_view line) {
  size_t q1 = line.find('"');
  if (q1 == std::string_view::npos) return std::nullopt;
  size_t q2 = line.find('"', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  size_t q3 = line.find('"', q2 + 1);
  if (q3 == std::string_view::npos) return std::nullopt;
  size_t q4 = line.find('"', q3 + 1);  // may be absent: the value runs to the end
  std::string_view key = line.substr(q1 + 1, q2 - q1 - 1);
  std::string_view value =
      q4 == std::string_view::npos ? line.substr(q3 + 1) : line.substr(q3 + 1, q4 - q3 - 1);
  return std::pair{trim_text(key), trim_text(value)};
}

std::string path_identity(std::string_view path) {
  // Components joined by NUL, which no path component can hold; a leading
  // "/" and a leading "." are components of their own.
  std::string id;
  size_t pos = 0;
  if (path.starts_with('/')) {
    id = "/";
    pos = 1;
  }
  bool first = true;
  // Empty parts, from "//" or a trailing "/", add nothing, so "a//b/" and "a/b" give the same id.
  // Looping while pos <= size also takes the last part when no separator follows it.
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    // A "." is kept only as the first part of a relative path, so "./a" differs from "a" while
    // "a/./b" equals "a/b". Because id already holds "/" for an absolute path, "/./a" equals "/a".
    bool leading = first && id.empty();
    if (!part.empty() && (part != "." || leading)) {
      id += '\0';
      id.append(part);
    }
    if (!part.empty()) first = false;
    pos = end + 1;
  }
  return id;
}

namespace {

constexpr std::string_view kManifestPrefix = "appmanifest_";
constexpr std::string_view kManifestSuffix = ".acf";

/// Library folders named by "path" lines of a library list, each joined with
/// "steamapps" and kept when it exists, in file order.
std::vector<std::string> library_folders(const std::string& list_path) {
  std::vector<std::string> folders;
  auto text = read_utf8_file(list_path);
  if (!text) return folders;
  QuotedPairCursor pairs(*text);
  std::string_view key, value;
  while (pairs.next(key, value)) {
    if (key != "path") continue;
    std::string dir = join_path(value, "steamapps");
    if (path_exists(dir)) folders.push_back(std::move(dir));
  }
  return folders;
}

/// Phase 1: every directory whose entries are searched for app manifests, in
/// order, each at most once.
std::vector<std::string> collect_scan_dirs(const std::vector<std::string>& roots) {
  std::unordered_set<std::string> visited;
  std::vector<std::string> scan_dirs;
  for (const auto& root : roots) {
    if (!path_exists(root)) continue;
    for (std::string candidate : {root, join_path(root, "steamapps")}) {
      if (!path_exists(candidate)) continue;
      // A directory already taken, as a root or as a listed library folder, is skipped together
      // with its own library list.
      if (!visited.insert(path_identity(candidate)).second) continue;
      std::string list_path = join_path(candidate, "libraryfolders.vdf");
      if (path_exists(list_path)) {
        for (auto& folder : library_folders(list_path)) {
          // Listed library folders come before the directory that holds the list.
          if (visited.insert(path_identity(folder)).second) scan_dirs.push_back(std::move(folder));
        }
      }
      scan_dirs.push_back(std::move(candidate));
    }
  }
  return scan_dirs;
}

bool is_manifest_name(std::string_view name) {
  return name.starts_with(kManifestPrefix) && name.ends_with(kManifestSuffix) &&
         text::is_valid_utf8(name);
}

/// Tools and runtimes that Steam installs beside the games.
bool is_steam_tool(std::string_view name) {
  std::string lowered = text::ascii_lower(name);
  return lowered.find("steamworks common redistributables") != std::string::npos ||
         lowered.starts_with("proton ") || lowered.find("steam linux runtime") != std::string::npos;
}

void read_manifest(const std::string& common_dir, const DirEntry& entry, std::string& buffer,
                   GameSink& sink) {
  // buffer is reused for every manifest of the scan, and appid, name and installdir below are
  // views into it.
  if (!read_utf8_file(entry.path(), buffer)) return;
  std::string_view appid, name, installdir;
  QuotedPairCursor pairs(buffer);
  std::string_view key, value;
  // A repeated key keeps its last value.
  while (pairs.next(key, value)) {
    if (key == "appid") {
      appid = value;
    } else if (key == "name") {
      name = value;
    } else if (key == "installdir") {
      installdir = value;
    }
  }
  if (appid.empty() || name.empty() || is_steam_tool(name)) return;

  std::string slug;
  slug.reserve(6 + appid.size() + 1 + name.size());
  // Only the name is slugified: appid 620 with name "Portal 2" gives "steam-620-portal-2".
  slug.append("steam-").append(appid).append("-").append(slugify(name));
  sink.add(std::move(slug), [&](DiscoveredGame& game) {
    // The views are copied because they become invalid once buffer is refilled by the next
    // manifest.
    game.title = std::string(name);
    game.store = "steam";
    game.store_app_id = std::string(appid);
    if (!installdir.empty()) {
      game.executable_path = path_text(join_path(common_dir, installdir));
    }
    game.launch_uri = "steam://rungameid/" + game.store_app_id;
    game.description = "Steam-Spiel (AppID " + game.store_app_id + ")";
    game.genre = "Steam";
  });
}

}  // namespace

void scan_steam_roots(const std::vector<std::string>& roots, SeenSlugs& seen_slugs,
                      std::vector<DiscoveredGame>& games) {
  GameSink sink(seen_slugs, games);
  std::string buffer;
  for (const auto& dir : collect_scan_dirs(roots)) {
    std::string common_dir = join_path(dir, "common");
    list_directory(dir, [&](const DirEntry& entry) {
      if (is_manifest_name(entry.name())) read_manifest(common_dir, entry, buffer, sink);
    });
  }
}

}  // namespace lunvor::gamecenter
