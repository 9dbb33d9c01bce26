/*
 * Finds games among the ".desktop" files lying directly in each root. Each file is read into one
 * buffer that is reused for every file, and read_keys collects the keys of its "[Desktop Entry]"
 * group as views into that buffer. is_excluded then drops hidden, incomplete and launcher-shortcut
 * entries, and has_game_category or a gaming keyword decides the rest. Each accepted entry goes to
 * the GameSink under the slug "linux-" plus the slugified Name.
 */
#include "gamecenter/desktop_entry_scanner.h"

#include "base/text.h"
#include "gamecenter/scan_fs.h"
#include "gamecenter/scan_lines.h"
#include "gamecenter/slug.h"

namespace lunvor::gamecenter {

// A trace: "game %U --fullscreen" gives "game --fullscreen". Any token that starts with "%" is
// dropped whole, "%%" included.
std::string clean_exec(std::string_view exec) {
  std::string out;
  for (std::string_view token : text::split_white_space(exec)) {
    if (token.starts_with('%')) continue;
    if (!out.empty()) out += ' ';
    out.append(token);
  }
  return out;
}

namespace {

/// What one file's "[Desktop Entry]" group says.
struct EntryKeys {
  // Views into the file buffer, so they hold only until the next file is read into it; read_entry
  // is done with them before that happens.
  std::string_view name, exec, icon, categories;
  bool no_display = false;
};

/// Takes the first non-empty value of a key.
void take_first(std::string_view& slot, std::string_view line, std::string_view key) {
  // A later duplicate of the key is ignored once a non-empty value is set.
  if (slot.empty()) slot = trim_text(line.substr(key.size()));
}

EntryKeys read_keys(std::string_view text) {
  EntryKeys keys;
  bool in_group = false;
  LineCursor lines(text);
  std::string_view raw;
  while (lines.next(raw)) {
    std::string_view line = trim_text(raw);
    if (line.empty()) continue;
    if (line == "[Desktop Entry]") {
      in_group = true;
      continue;
    }
    // A group header before "[Desktop Entry]" is skipped. Any header after it ends the reading, so
    // keys of other groups never count.
    if (line.front() == '[') {
      if (in_group) break;  // the next group begins: nothing after it counts
      continue;
    }
    if (!in_group) continue;
    // Only the exact key matches: localized lines such as "Name[de]=" do not start with "Name="
    // and are ignored.
    if (line.starts_with("Name=")) {
      take_first(keys.name, line, "Name=");
    } else if (line.starts_with("Exec=")) {
      take_first(keys.exec, line, "Exec=");
    } else if (line.starts_with("Icon=")) {
      take_first(keys.icon, line, "Icon=");
    } else if (line.starts_with("Categories=")) {
      // Unlike the other keys, the last Categories line wins; 11 is the length of "Categories=".
      keys.categories = trim_text(line.substr(11));
    } else if (line == "NoDisplay=true") {
      keys.no_display = true;
    }
  }
  return keys;
}

/// Entries that only start a launcher's game, or are hidden, or incomplete.
bool is_excluded(const EntryKeys& keys, std::string_view stem) {
  if (keys.no_display || keys.name.empty() || keys.exec.empty()) return true;
  // Lowered so the prefixes match in any case, anywhere in the command.
  std::string exec = text::ascii_lower(keys.exec);
  for (std::string_view prefix : {"steam://rungameid/", "steam://launch/", "lutris:rungame",
                                  "heroic://launch", "com.epicgames.launcher://", "goggalaxy://"}) {
    if (exec.find(prefix) != std::string::npos) return true;
  }
  if (text::ascii_istarts_with(keys.icon, "steam_icon_")) return true;
  for (std::string_view prefix : {"steam_app_", "lutris-", "heroic-"}) {
    if (text::ascii_istarts_with(stem, prefix)) return true;
  }
  return false;
}

// Compares whole pieces between ";" signs: "Game;ActionGame;" matches at "Game", but "ActionGame;"
// alone yields "ActionGame" and "" and does not match.
bool has_game_category(std::string_view categories) {
  size_t pos = 0;
  while (true) {
    size_t end = categories.find(';', pos);
    std::string_view piece =
        categories.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (text::ascii_iequals(piece, "game")) return true;
    if (end == std::string_view::npos) return false;
    pos = end + 1;
  }
}

void read_entry(const std::string& path, std::string_view file_name, std::string& buffer,
                GameSink& sink) {
  if (!read_utf8_file(path, buffer)) return;
  EntryKeys keys = read_keys(buffer);
  std::string_view stem = file_stem(file_name);
  if (is_excluded(keys, stem)) return;
  bool is_game = has_game_category(keys.categories) || contains_gaming_keyword(keys.name) ||
                 contains_gaming_keyword(keys.exec);
  if (!is_game) return;
  std::string slug = "linux-" + slugify(keys.name);
  sink.add(std::move(slug), [&](DiscoveredGame& game) {
    game.title = std::string(keys.name);
    game.store = "linux_app";
    // A stem that is not valid UTF-8 leaves store_app_id as it was.
    if (text::is_valid_utf8(stem)) game.store_app_id = std::string(stem);
    game.executable_path = clean_exec(keys.exec);
    game.description = "Linux Desktop Entry (" + path_text(path) + ")";
    game.genre = "Linux App";
  });
}

}  // namespace

void scan_linux_desktop_roots(const std::vector<std::string>& roots, SeenSlugs& seen_slugs,
                              std::vector<DiscoveredGame>& games) {
  GameSink sink(seen_slugs, games);
  std::string buffer;
  for (const auto& root : roots) {
    // A missing root is skipped quietly.
    if (!path_exists(root)) continue;
    list_directory(root, [&](const DirEntry& entry) {
      if (file_extension(entry.name()) == "desktop") {
        read_entry(entry.path(), entry.name(), buffer, sink);
      }
    });
  }
}

}  // namespace lunvor::gamecenter
