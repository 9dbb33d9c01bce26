/*
 * Exercises the scan driver: home_directory's choice of environment variable, build_scan_roots'
 * list for each source, filter_app_duplicates, finish_game_list's ordering, and scan_local_games
 * over a temporary tree. The ScanDriver fixture puts one file for each source under home/ and
 * custom/, then points HOME into the tree with ScopedEnv so the default roots resolve inside it.
 * Results are parsed back with json::parse and compared as lists of titles, so these checks depend
 * on filtering, de-duplication and sorting working together.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/text.h"
#include "fixture.h"
#include "gamecenter/scan.h"
#include "json/json.h"

namespace lunvor::gamecenter {
namespace {

using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempTree;
using testing::titles_of;

using Paths = std::vector<std::string>;

// HOME wins whenever it is set, even when empty. USERPROFILE is used only when HOME is unset, and
// bytes that are not valid UTF-8 pass through unchanged.
TEST(HomeDirectory, HomeFirstThenUserProfile) {
  struct Case {
    std::optional<std::string> home, profile, out;
  } cases[] = {
      {"/h", "/p", "/h"},
      {"", "/p", ""},  // set but empty still counts
      {std::nullopt, "/p", "/p"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"/h\xff", std::nullopt, "/h\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home.value_or("<unset>"));
    // Each row sets or clears both variables before asking, so the result depends only on that
    // row's values.
    ScopedEnv home("HOME", c.home), profile("USERPROFILE", c.profile);
    EXPECT_EQ(home_directory(), c.out);
  }
}

TEST(BuildScanRoots, DefaultsAndCustomPaths) {
  const std::string apps = "Library/Application Support/";
  // With no home and custom entries that are only ASCII or non-ASCII blanks, every list is empty:
  // entries are trimmed and blank ones dropped.
  ScanRoots none = build_scan_roots(std::nullopt, Paths{" ", "\t\u3000"});
  EXPECT_TRUE(none.steam.empty() && none.epic.empty() && none.gog.empty() && none.lutris.empty() &&
              none.custom_bundles.empty() && none.default_bundles.empty() && none.desktop.empty());

  // The home ends in a slash, yet the expected paths hold a single one. Custom entries are trimmed
  // and empty ones dropped, but duplicates are kept and "~/x" stays literal. They are appended
  // after each source's defaults.
  ScanRoots roots = build_scan_roots("/home/u/", Paths{"  /games  ", "", "/games", "~/x"});
  const Paths custom = {"/games", "/games", "~/x"};
  auto with_custom = [&](Paths defaults) {
    defaults.insert(defaults.end(), custom.begin(), custom.end());
    return defaults;
  };
  EXPECT_EQ(roots.steam, with_custom({"/home/u/" + apps + "Steam/steamapps"}));
  EXPECT_EQ(roots.epic, with_custom({"/home/u/" + apps + "Epic/EpicGamesLauncher/Data/Manifests",
                                     "/home/u/" + apps + "heroic/legendaryConfig/legendary"}));
  EXPECT_EQ(roots.gog, with_custom({"/Applications", "/home/u/Applications"}));
  // Lutris, custom bundles and desktop entries have no default roots here, only the custom paths.
  EXPECT_EQ(roots.lutris, custom);
  EXPECT_EQ(roots.custom_bundles, custom);
  EXPECT_EQ(roots.default_bundles, (Paths{"/Applications", "/home/u/Applications"}));
  EXPECT_EQ(roots.desktop, custom);

  // An empty home gives the relative "Applications", because joining onto an empty base returns
  // the relative part unchanged.
  ScanRoots empty_home = build_scan_roots("", std::nullopt);
  EXPECT_EQ(empty_home.default_bundles, (Paths{"/Applications", "Applications"}));
}

// The set holds slugified store titles. App entries are dropped when their title slugifies to a
// taken slug ("PORTAL: 2" gives "portal-2") or when their id carries the Steam shortcut prefix,
// dot included and compared without case. The steam and epic rows are kept even when their title
// or id matches.
TEST(FilterAppDuplicates, Table) {
  std::unordered_set<std::string> store_titles = {"portal-2"};
  struct Case {
    std::string store, title, app_id;
    bool kept;
  } cases[] = {
      {"macos_app", "Portal 2", "com.x", false},
      {"linux_app", "PORTAL: 2", "p2", false},
      {"macos_app", "Other", "Com.ValveSoftware.Steam.App.620", false},
      {"linux_app", "Other", "com.valvesoftware.steam.app.", false},
      {"macos_app", "Other", "com.valvesoftware.steam.app", true},
      {"macos_app", "Other", "com.x", true},
      {"steam", "Portal 2", "com.valvesoftware.steam.app.620", true},
      {"epic", "Portal 2", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.store + " " + c.title + " " + c.app_id);
    DiscoveredGame g{c.title, "x", c.store, c.app_id, "", "", "", "", "", "installed", true};
    EXPECT_EQ(filter_app_duplicates(g, store_titles), c.kept);
  }
}

// The expected order compares ASCII-lower-cased bytes. "Game" precedes "Game 2" as its prefix, the
// three case variants of alpha keep their input order, and titles that start with non-ASCII bytes
// come after every ASCII letter because UTF-8 lead bytes are above 0x7f.
TEST(FinishGameList, StableSortByLowerCasedTitleBytes) {
  std::vector<DiscoveredGame> games;
  for (std::string title : {"zeta", "\u00c4gypten", "Alpha", "alpha", "Game 2", "Game", "ALPHA",
                            "\u03a3\u039f\u03a3", "beta"}) {
    games.push_back({title, title, "gog", "", "", "", "", "", "", "installed", true});
  }
  EXPECT_EQ(titles_of(finish_game_list(games)),
            (Paths{"Alpha", "alpha", "ALPHA", "beta", "Game", "Game 2", "zeta", "\u00c4gypten",
                   "\u03a3\u039f\u03a3"}));
}

TEST(FinishGameList, EqualKeysKeepDiscoveryOrderInLongLists) {
  const char* titles[] = {"b", "A", "B", "a", "c", "C"};
  std::vector<DiscoveredGame> games;
  // Since 7 mod 6 is 1, (i * 7) % 6 equals i % 6, so the six titles repeat in array order. The
  // slug holds the discovery index, which lets the loop below check stability.
  for (int i = 0; i < 300; ++i) {
    std::string title = titles[(i * 7) % 6];
    games.push_back({title, std::to_string(i), "gog", "", "", "", "", "", "", "installed", true});
  }
  auto sorted = finish_game_list(games);
  for (size_t i = 1; i < sorted.size(); ++i) {
    // Adjacent titles must be ordered by their ASCII lower case, and for equal keys the numeric
    // slug must rise, which shows that discovery order was kept.
    std::string a = text::ascii_lower(sorted[i - 1].title), b = text::ascii_lower(sorted[i].title);
    ASSERT_LE(a, b);
    if (a == b) {
      ASSERT_LT(std::stoi(sorted[i - 1].slug), std::stoi(sorted[i].slug));
    }
  }
}

// Long titles that agree in their first bytes, titles with NUL bytes and
// non-ASCII titles among ASCII ones: the order is that of a stable sort by
// the Unicode lower-case form's bytes.
TEST(FinishGameList, SameOrderAsAStableSortOfLowerCaseForms) {
  const std::vector<std::string> pieces = {"a",
                                           "A",
                                           "b",
                                           "Z",
                                           " ",
                                           std::string(1, '\0'),
                                           "\u00c4",
                                           "\u00e4",
                                           "\u00df",
                                           "\u0130",
                                           "The Legend of Heroes: "};
  // The fixed seed makes the 3000 titles reproducible. Each title joins zero to five pieces, so
  // empty titles and many exact duplicates occur.
  std::mt19937 random(11);
  std::vector<DiscoveredGame> games;
  for (int i = 0; i < 3000; ++i) {
    std::string title;
    for (size_t n = random() % 6; n > 0; --n) title += pieces[random() % pieces.size()];
    games.push_back({title, std::to_string(i), "gog", "", "", "", "", "", "", "installed", true});
  }
  std::vector<std::string> expected = titles_of(games);
  // The reference is std::stable_sort on unicode_lower, so finish_game_list must match it on every
  // generated input, including NUL bytes and the long piece that gives many titles the same
  // opening bytes.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const std::string& a, const std::string& b) {
                     return text::unicode_lower(a) < text::unicode_lower(b);
                   });
  std::vector<DiscoveredGame> sorted = finish_game_list(games);
  ASSERT_EQ(titles_of(sorted), expected);
  // Equal forms keep their discovery order.
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (text::unicode_lower(sorted[i - 1].title) == text::unicode_lower(sorted[i].title)) {
      ASSERT_LT(std::stoi(sorted[i - 1].slug), std::stoi(sorted[i].slug));
    }
  }
}

/// A tree with one game of every source plus the cases of the filter and the
/// de-duplication; HOME points into it.
class ScanDriver : public ::testing::Test {
 protected:
  // Besides one entry for each source, the tree holds the cases the filters must handle. The
  // Portal 2 app repeats the Steam title. Notes and Chiaki lack the games category, yet only
  // Chiaki is expected. The heroic entry "Zeta Again" has app name "zeta", differing only in case
  // from the Epic manifest's "Zeta", and it is not expected. The custom folder holds a Lutris
  // file, a Steam shortcut bundle and two desktop entries, one of them named like the Lutris game.
  void SetUp() override {
    const std::string lib = "home/Library/Application Support/";
    t.file(lib + "Steam/steamapps/appmanifest_620.acf",
           "\"appid\" \"620\"\n\"name\" \"Portal 2\"\n\"installdir\" \"Portal 2\"\n");
    t.file(lib + "Epic/EpicGamesLauncher/Data/Manifests/a.item",
           R"({"DisplayName":"zeta Quest","AppName":"Zeta"})");
    t.file(
        lib + "heroic/legendaryConfig/legendary/installed.json",
        R"([{"title":"Zeta Again","app_name":"zeta"},{"title":"\u00c4rger","app_name":"aerger"}])");
    t.file("home/Applications/Witcher/goggame-1.info", R"({"name":"Witcher","gameId":"1"})");
    t.file("home/Applications/Portal 2.app/Contents/Info.plist",
           "<key>CFBundleName</key><string>Portal 2</string>"
           "<key>LSApplicationCategoryType</key><string>public.app-category.games</string>");
    t.file("home/Applications/Chiaki.app/Contents/Info.plist",
           "<key>CFBundleName</key><string>Chiaki</string>");
    t.file("home/Applications/Notes.app/Contents/Info.plist",
           "<key>CFBundleName</key><string>Notes</string>");
    t.file("custom/quake.yml", "name: Quake\n");
    t.file("custom/Shortcut.app/Contents/Info.plist",
           "<key>CFBundleIdentifier</key><string>com.valvesoftware.steam.app.620</string>");
    t.file("custom/Quake.desktop", "[Desktop Entry]\nName=Quake\nExec=quake\nCategories=Game;\n");
    t.file("custom/beta.desktop", "[Desktop Entry]\nName=beta\nExec=beta\nCategories=Game;\n");
  }

  // Parses the scan's JSON and collects the titles in output order, which is the order
  // finish_game_list produced.
  std::vector<std::string> scan_titles(std::optional<Paths> custom) {
    auto text = scan_local_games(std::move(custom));
    EXPECT_TRUE(text.has_value());
    auto value = json::parse(*text);
    EXPECT_TRUE(value.has_value()) << *text;
    Paths titles;
    for (const auto& g : value->find("games")->as_array())
      titles.push_back(g.find("title")->as_string());
    return titles;
  }

  TempTree t;
};

TEST_F(ScanDriver, NoHomeAndNoCustomPathsFindsNothing) {
  ScopedEnv home("HOME", std::nullopt), profile("USERPROFILE", std::nullopt);
  // With neither HOME nor USERPROFILE set, and with only blank custom paths, the answer is the
  // exact text of an empty result.
  EXPECT_EQ(scan_local_games(std::nullopt), R"({"ok":true,"platform":"macos","games":[]})");
  EXPECT_EQ(scan_local_games(Paths{"  ", ""}), R"({"ok":true,"platform":"macos","games":[]})");
}

TEST_F(ScanDriver, AllSourcesFilteredAndSorted) {
  // USERPROFILE points nowhere, so only HOME can supply the default roots.
  ScopedEnv home("HOME", t.path("home")), profile("USERPROFILE", "/nonexistent");
  // Without custom paths: the app named like the Steam game goes, Notes is no game.
  EXPECT_EQ(scan_titles(std::nullopt),
            (Paths{"Chiaki", "Portal 2", "Witcher", "zeta Quest", "\u00c4rger"}));
  // The custom path feeds Lutris, desktop entries and trusted bundles; the
  // desktop entry named like the Lutris game goes, and so does the Steam shortcut.
  EXPECT_EQ(scan_titles(Paths{" " + t.path("custom") + "\t", t.path("custom")}),
            (Paths{"beta", "Chiaki", "Portal 2", "Quake", "Witcher", "zeta Quest", "\u00c4rger"}));
}

TEST_F(ScanDriver, CustomBundleRootsComeBeforeTheDefaultOnes) {
  ScopedEnv home("HOME", t.path("home"));
  // Naming the default Applications folder as a custom root lets the trusted pass accept Notes
  // without a games category. When find and rfind agree, the title occurs exactly once.
  auto text = scan_local_games(Paths{t.path("home/Applications")});
  ASSERT_TRUE(text.has_value());
  // Notes is accepted from the trusted pass; the default pass finds its slug taken.
  EXPECT_NE(text->find("\"title\":\"Notes\""), std::string::npos);
  EXPECT_EQ(text->find("\"title\":\"Notes\""), text->rfind("\"title\":\"Notes\""));
}

TEST_F(ScanDriver, EmptyHomeMeansPathsRelativeToTheWorkingDirectory) {
  // HOME is set but empty, so it beats USERPROFILE. The default roots become relative and resolve
  // from the working directory, and executable_path stays relative.
  ScopedEnv home("HOME", ""), profile("USERPROFILE", t.path("home"));
  ScopedCwd cwd(t.path("home"));
  auto text = scan_local_games(std::nullopt);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("\"executable_path\":\"Applications/Chiaki.app\""), std::string::npos)
      << *text;
  EXPECT_NE(text->find("\"title\":\"zeta Quest\""), std::string::npos);
}

}  // namespace
}  // namespace lunvor::gamecenter
