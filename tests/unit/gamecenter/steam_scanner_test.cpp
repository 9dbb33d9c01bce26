/*
 * Tests the Steam side of the scan: QuotedPairCursor against a line-by-line reference built from
 * LineCursor and quoted_pair, the parsing rules of quoted_pair, the normalisation done by
 * path_identity, and scan_steam_roots over temporary trees. Helpers write appmanifest and
 * libraryfolders texts in Steam's quoted key-value layout. scan() runs the scanner with a fresh
 * SeenSlugs. The cases cover field extraction, which file names count as manifests, how library
 * lists expand the roots and in what order, de-duplication by slug, and input that must be passed
 * over.
 */
#include "gamecenter/steam_scanner.h"

#include <gtest/gtest.h>

#include <random>

#include "fixture.h"
#include "gamecenter/scan_lines.h"
#include "gamecenter/slug.h"

namespace lunvor::gamecenter {
namespace {

using testing::ScopedCwd;
using testing::slugs_of;
using testing::TempTree;

// Tabs between key and value follow the layout of real files. Values are inserted raw, so any
// quotes in them stay unescaped.
std::string manifest(std::string_view appid, std::string_view name, std::string_view installdir) {
  std::string text = "\"AppState\"\n{\n";
  text += "\t\"appid\"\t\t\"" + std::string(appid) + "\"\n";
  text += "\t\"name\"\t\t\"" + std::string(name) + "\"\n";
  text += "\t\"installdir\"\t\t\"" + std::string(installdir) + "\"\n}\n";
  return text;
}

// Entries are numbered from 0 and each path gets its own nested block. Paths are inserted
// verbatim, trailing slashes included.
std::string library_list(const std::vector<std::string>& paths) {
  std::string text = "\"libraryfolders\"\n{\n";
  for (size_t i = 0; i < paths.size(); ++i) {
    text += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + paths[i] + "\"\n\t}\n";
  }
  return text + "}\n";
}

/// The pairs of a text found line by line, as the one-pass cursor must find them.
std::vector<std::pair<std::string_view, std::string_view>> pairs_by_line(std::string_view text) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  LineCursor lines(text);
  std::string_view line;
  while (lines.next(line)) {
    if (auto pair = quoted_pair(line)) out.push_back(*pair);
  }
  return out;
}

std::vector<std::pair<std::string_view, std::string_view>> pairs_in_one_pass(
    std::string_view text) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  QuotedPairCursor pairs(text);
  std::string_view key, value;
  while (pairs.next(key, value)) out.emplace_back(key, value);
  return out;
}

// The sizes agree only if every kept record added exactly one new slug to seen, and a slug already
// taken yields no record.
std::vector<DiscoveredGame> scan(const std::vector<std::string>& roots) {
  SeenSlugs seen;
  std::vector<DiscoveredGame> games;
  scan_steam_roots(roots, seen, games);
  EXPECT_EQ(seen.size(), games.size());
  return games;
}

// The one-pass cursor finds the same pairs as cutting lines and searching
// each; the texts mix quotes, line breaks and blanks at every offset of a
// 64-byte block, and span several blocks.
TEST(QuotedPairCursor, SameAsLineByLine) {
  // The fixed texts cover empty input, CRLF, a value left open across a line, more than two quoted
  // strings on a line, empty quotes and trailing non-ASCII blanks. In the last text the key starts
  // at byte 31 and the line feed falls on byte 63, so the next pair begins in the second 64-byte
  // block.
  std::vector<std::string> texts = {
      "",
      "\n",
      "\"a\" \"b\"",
      "\"a\" \"b\"\r\n\"c\"\t\"d\r\n\"e\" \"\r",
      "\"k\" \"v\" \"x\" \"y\" \"z\"\n\"only\" one\n\"\"\"\"\n\"k\" \"\u00e9 \u3000\"\n",
      std::string(31, ' ') + "\"key\"" + std::string(20, '\t') +
          "\"value\"\n\"last\" \"no line feed",
  };
  // Random texts of up to 199 bytes use an alphabet with quotes weighted twice, plus CR, blanks
  // and a two-byte UTF-8 sequence that may be split.
  std::mt19937 random(7);
  const char alphabet[] = {'"', '"', '\n', '\r', ' ', '\t', 'a', 'b', '\xc3', '\xa9'};
  for (int i = 0; i < 2000; ++i) {
    std::string text(random() % 200, ' ');
    for (char& c : text) c = alphabet[random() % sizeof alphabet];
    texts.push_back(text);
  }
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    ASSERT_EQ(pairs_in_one_pass(text), pairs_by_line(text));
  }
}

// Leading blanks and a trailing non-ASCII blank are trimmed from the value. A value with no
// closing quote runs to the end of the line. Nothing is unescaped, so a backslash value ends at
// the escaped quote, and only the first two quoted strings count. A key alone, or a key followed
// by an unquoted value, gives nothing.
TEST(QuotedPair, Table) {
  struct Case {
    std::string line;
    std::optional<std::pair<std::string, std::string>> pair;
  } cases[] = {
      {"\t\"path\"\t\t\"/games/lib\"", {{"path", "/games/lib"}}},
      {"\"path\"  \"  spaced \u3000\"", {{"path", "spaced"}}},
      {"\"key\" \"value", {{"key", "value"}}},  // three quotes: the value runs to the end
      {"\"key\" \"", {{"key", ""}}},
      {"\"key\" \"a\\\"b\"", {{"key", "a\\"}}},  // no unescaping
      {"\"k\" \"v\" \"extra\" \"more\"", {{"k", "v"}}},
      {"\"\" \"\"", {{"", ""}}},
      {"\"key\"", std::nullopt},
      {"\"key\" value", std::nullopt},
      {"{", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto pair = quoted_pair(c.line);
    ASSERT_EQ(pair.has_value(), c.pair.has_value());
    if (pair) {
      EXPECT_EQ(pair->first, c.pair->first);
      EXPECT_EQ(pair->second, c.pair->second);
    }
  }
}

// Repeated and trailing separators and "." components after the first are ignored, but a leading
// "./" is kept. ".." is not resolved, case matters, relative differs from absolute, and "/" equals
// "//".
TEST(PathIdentity, IgnoresOnlyRepeatedAndTrailingSeparatorsAndInnerDots) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"/a/b", "/a//b/", true}, {"/a/./b", "/a/b", true}, {"a/b/.", "a/b", true},
      {"./a", "a", false},      {"./a", "./a/", true},    {"/a/../b", "/b", false},
      {"/A", "/a", false},      {"a", "/a", false},       {"/", "//", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(path_identity(c.a) == path_identity(c.b), c.same);
  }
}

// Each case gets its own tree with one file named appmanifest_1.acf whatever the appid, and the
// slug, URI and description are derived from the parsed store_app_id, e.g.
// "steam-440-team-fortress-2". A later "name" overrides an earlier one, and a later empty name
// drops the record. A missing appid drops it, while a missing installdir leaves executable_path
// empty. Proton tool, runtime and redistributable names are skipped ignoring case, a name that
// merely starts with "Proton" is kept, and a name that is not valid UTF-8 is dropped.
TEST(ScanSteamRoots, ReadsManifestFields) {
  struct Case {
    std::string name, text;
    std::optional<std::string> title;  // nothing when no record is expected
    std::string executable_path;       // relative to the scanned directory unless absolute
  } cases[] = {
      {"plain", manifest("440", "Team Fortress 2", "Team Fortress 2"), "Team Fortress 2",
       "common/Team Fortress 2"},
      {"crlf", "\"appid\" \"440\"\r\n\"name\" \"  Half-Life \"\r\n\"installdir\" \"hl\"\r\n",
       "Half-Life", "common/hl"},
      {"later name wins", manifest("1", "First", "x") + "\"name\" \"Second\"\n", "Second",
       "common/x"},
      {"later empty name skips", manifest("1", "First", "x") + "\"name\" \"\"\n", std::nullopt, ""},
      {"no appid", "\"name\" \"Game\"\n", std::nullopt, ""},
      {"no installdir", "\"appid\" \"7\"\n\"name\" \"Game\"\n", "Game", ""},
      {"absolute installdir", manifest("8", "Game", "/opt/games/g"), "Game", "/opt/games/g"},
      {"escaped quote", "\"appid\" \"9\"\n\"name\" \"Say \\\"Hi\\\"\"\n", "Say \\", ""},
      {"keys compared exactly", "\"AppID\" \"9\"\n\"name\" \"Game\"\n", std::nullopt, ""},
      {"proton tool", manifest("10", "Proton 8.0", "p"), std::nullopt, ""},
      {"proton word", manifest("11", "Protonic Quest", "p"), "Protonic Quest", "common/p"},
      {"runtime", manifest("12", "STEAM Linux Runtime - sniper", "r"), std::nullopt, ""},
      {"redistributables", manifest("13", "SteamWorks Common Redistributables", "r"), std::nullopt,
       ""},
      {"not utf-8", manifest("14", "Bad \xff", "b"), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.file("lib/appmanifest_1.acf", c.text);
    auto games = scan({tree.path("lib")});
    if (!c.title) {
      EXPECT_TRUE(games.empty());
      continue;
    }
    ASSERT_EQ(games.size(), 1u);
    const auto& g = games[0];
    std::string id = g.store_app_id;
    EXPECT_EQ(g.title, *c.title);
    EXPECT_EQ(g.slug, "steam-" + id + "-" + slugify(*c.title));
    EXPECT_EQ(g.store, "steam");
    std::string expected_path = c.executable_path;
    // Relative expectations sit under the scanned lib directory, and an empty one stays empty.
    if (!expected_path.empty() && expected_path[0] != '/')
      expected_path = tree.path("lib/" + expected_path);
    EXPECT_EQ(g.executable_path, expected_path);
    EXPECT_EQ(g.launch_uri, "steam://rungameid/" + id);
    EXPECT_EQ(g.launch_args, "");
    EXPECT_EQ(g.description, "Steam-Spiel (AppID " + id + ")");
    EXPECT_EQ(g.genre, "Steam");
    EXPECT_EQ(g.status, "installed");
    EXPECT_TRUE(g.is_local_installed);
  }
}

// Only files named in lower case as appmanifest_ plus ".acf", lying directly in the root, are
// read. A directory with that name, a manifest in a subdirectory and a name holding an invalid
// byte are ignored.
TEST(ScanSteamRoots, ReadsOnlyManifestNamesWithExactCase) {
  TempTree tree;
  tree.file("lib/appmanifest_1.acf", manifest("1", "One", "one"));
  tree.file("lib/AppManifest_2.acf", manifest("2", "Two", "two"));
  tree.file("lib/appmanifest_3.ACF", manifest("3", "Three", "three"));
  tree.file("lib/appmanifest_4.acf.bak", manifest("4", "Four", "four"));
  tree.dir("lib/appmanifest_5.acf");
  tree.file("lib/sub/appmanifest_6.acf", manifest("6", "Six", "six"));
  tree.file("lib/appmanifest_\xff.acf", manifest("7", "Seven", "seven"));
  EXPECT_EQ(slugs_of(scan({tree.path("lib")})), std::vector<std::string>{"steam-1-one"});
}

TEST(ScanSteamRoots, DefaultLayoutScansTheLibraryOnce) {
  TempTree tree;
  // The library list names the Steam folder itself, lib1 twice (once with a trailing slash) and
  // lib2 under the key "Path". lib2 yields nothing, so the key must be "path" exactly, and no
  // folder is scanned twice. App 20 is taken from lib1 first, so the root's own copy is dropped
  // for its repeated slug.
  std::string steam = tree.dir("Steam");
  tree.file("Steam/steamapps/libraryfolders.vdf",
            library_list({steam, tree.path("lib1"), tree.path("lib1/")}) + "\t\"Path\"\t\"" +
                tree.path("lib2") + "\"\n");
  tree.file("Steam/steamapps/appmanifest_20.acf", manifest("20", "Root Game", "rg"));
  tree.file("Steam/steamapps/appmanifest_21.acf", manifest("21", "Another", "an"));
  tree.file("lib1/steamapps/appmanifest_20.acf", manifest("20", "Root Game", "other"));
  tree.file("lib2/steamapps/appmanifest_30.acf", manifest("30", "Capital Path", "c"));
  auto games = scan({tree.path("Steam/steamapps")});
  // Library folders come before the directory whose list names them.
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].slug, "steam-20-root-game");
  EXPECT_EQ(games[0].executable_path, tree.path("lib1/steamapps/common/other"));
  EXPECT_EQ(games[1].slug, "steam-21-another");
}

TEST(ScanSteamRoots, InstallationDirectoryAsCustomRoot) {
  TempTree tree;
  // For the Steam folder as root, its direct manifests come first, then the libraries from
  // steamapps/libraryfolders.vdf, then steamapps itself. The missing root adds nothing, and
  // "Steam/" and lib/steamapps add nothing more, because they name folders already scanned.
  tree.file("Steam/appmanifest_1.acf", manifest("1", "Direct", "d"));
  tree.file("Steam/steamapps/appmanifest_2.acf", manifest("2", "Apps", "a"));
  tree.file("Steam/steamapps/libraryfolders.vdf", library_list({tree.path("lib")}));
  tree.file("lib/steamapps/appmanifest_3.acf", manifest("3", "Library", "l"));
  tree.file("elsewhere/appmanifest_4.acf", manifest("4", "Elsewhere", "e"));
  auto games = scan({tree.path("Steam"), tree.path("missing"), tree.path("Steam/"),
                     tree.path("lib/steamapps"), tree.path("elsewhere")});
  EXPECT_EQ(slugs_of(games), (std::vector<std::string>{"steam-1-direct", "steam-3-library",
                                                       "steam-2-apps", "steam-4-elsewhere"}));
}

// The same appid and name give the same slug, so b's copy is dropped and a's path is kept. A
// different name with the same appid gives a new slug and a second record.
TEST(ScanSteamRoots, SameAppInTwoFoldersGivesOneRecordDifferentNamesTwo) {
  TempTree tree;
  tree.file("a/appmanifest_5.acf", manifest("5", "Game", "a"));
  tree.file("b/appmanifest_5.acf", manifest("5", "Game", "b"));
  tree.file("b/appmanifest_6.acf", manifest("5", "Game Deluxe", "b"));
  auto games = scan({tree.path("a"), tree.path("b")});
  ASSERT_EQ(slugs_of(games), (std::vector<std::string>{"steam-5-game", "steam-5-game-deluxe"}));
  EXPECT_EQ(games[0].executable_path, tree.path("a/common/a"));
}

TEST(ScanSteamRoots, EmptyLibraryPathIsRelativeToTheWorkingDirectory) {
  TempTree tree;
  // An empty library path stands for the working directory: its steamapps is scanned, and
  // executable_path stays relative.
  tree.file("root/libraryfolders.vdf", "\"path\" \"\"\n");
  tree.file("cwd/steamapps/appmanifest_1.acf", manifest("1", "Relative", "r"));
  ScopedCwd cwd(tree.path("cwd"));
  auto games = scan({tree.path("root")});
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].executable_path, "steamapps/common/r");
}

// A plain-file root, a looping symlink root, a library path that is not valid UTF-8, a manifest
// name that links into the loop and a FIFO named like a manifest are all passed over. The readable
// manifest beside them is still found.
TEST(ScanSteamRoots, PassesOverUnusableInput) {
  TempTree tree;
  tree.file("plain-file", "not a directory");
  tree.file("lib/libraryfolders.vdf", "\"path\" \"\xff\"\n");
  tree.symlink("loop-b", "loop-a");
  tree.symlink("loop-a", "loop-b");
  tree.symlink("loop-a", "lib/appmanifest_9.acf");
  ASSERT_EQ(::mkfifo(tree.path("lib/appmanifest_8.acf").c_str(), 0644), 0);
  tree.file("lib/appmanifest_1.acf", manifest("1", "Fine", "f"));
  auto games = scan({tree.path("plain-file"), tree.path("loop-a"), tree.path("lib")});
  EXPECT_EQ(slugs_of(games), std::vector<std::string>{"steam-1-fine"});
}

}  // namespace
}  // namespace lunvor::gamecenter
