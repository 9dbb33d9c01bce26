/*
 * Tests the Epic scanner, which reads two formats from each root: a Heroic installed.json array of
 * title and app_name records, and Epic .item manifest files, with the installed list first. Slugs
 * come from the app name as epic-<slug>, and text fields are trimmed. A shared SeenSlugs set keeps
 * the first source of each app name across roots in order.
 */
#include "gamecenter/epic_scanner.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "gamecenter/slug.h"

namespace lunvor::gamecenter {
namespace {

using testing::slugs_of;
using testing::TempTree;

std::vector<DiscoveredGame> scan(const std::vector<std::string>& roots) {
  SeenSlugs seen;
  std::vector<DiscoveredGame> games;
  scan_epic_roots(roots, seen, games);
  return games;
}

// Builds a .item manifest; the trailing Other field with nested values shows that unknown fields
// are tolerated.
std::string item(std::string_view display, std::string_view app, std::string_view location) {
  return R"({"DisplayName":")" + std::string(display) + R"(","AppName":")" + std::string(app) +
         R"(","InstallLocation":")" + std::string(location) + R"(","Other":[1,{"x":null}]})";
}

// The installed list must be one JSON array with nothing after it. Non-object elements are
// skipped, and an object needs a string title and a non-blank app_name.
TEST(ScanEpicRoots, InstalledListEntries) {
  struct Case {
    std::string name, json;
    std::vector<std::string> slugs;
  } cases[] = {
      {"object at top level", R"({"title":"A","app_name":"a"})", {}},
      {"empty array", "[]", {}},
      {"array of numbers", "[1,2,3]", {}},
      {"numeric title", R"([{"title":5,"app_name":"a"}])", {}},
      {"blank app name", R"([{"title":"A","app_name":" \t "}])", {}},
      {"null title", R"([{"title":null,"app_name":"a"}])", {}},
      {"same slug twice",
       R"([{"title":"One","app_name":"Foo Bar"},{"title":"Two","app_name":"foo-bar"}])",
       {"epic-foo-bar"}},
      {"trailing value", R"([{"title":"A","app_name":"a"}] [])", {}},
      {"mixed elements", R"([7,"x",{"title":"B","app_name":"b"},null])", {"epic-b"}},
      {"white space around", " \r\n\t[{\"title\":\"C\",\"app_name\":\"c\"}]\n", {"epic-c"}},
  };
  // The slug derives from app_name, so Foo Bar and foo-bar collide and only the first stays.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.file("root/installed.json", c.json);
    EXPECT_EQ(slugs_of(scan({tree.path("root")})), c.slugs);
  }
}

TEST(ScanEpicRoots, HeroicRecordFields) {
  TempTree tree;
  tree.file("root/installed.json",
            R"([{"title":"  Game One\u3000","app_name":" Fn&Co ?x ","install_path":" /g/one "},)"
            R"({"title":"Two","app_name":"two"}])");
  auto games = scan({tree.path("root")});
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0], (DiscoveredGame{"Game One", "epic-fn-co-x", "epic", "Fn&Co ?x", "/g/one",
                                      "heroic://launch/legendary/Fn&Co ?x", "",
                                      "Epic / Heroic Spiel", "Epic / Heroic", "installed", true}));
  // Without install_path the executable path is empty.
  EXPECT_EQ(games[1].executable_path, "");
}

// Only regular files ending in lower-case .item with a stem, directly in the root, are read, and
// each must hold one valid UTF-8 JSON object with nothing after it. A manifest without
// InstallLocation still counts.
TEST(ScanEpicRoots, ItemManifests) {
  TempTree tree;
  tree.file("root/game.item", item("Fortnite", "Fortnite", "/Users/Shared/Epic Games/Fortnite"));
  tree.file("root/no-location.item", R"({"DisplayName":"Bare","AppName":"bare"})");
  tree.file("root/upper.ITEM", item("Upper", "upper", ""));
  tree.file("root/mixed.Item", item("Mixed", "mixed", ""));
  tree.file("root/double.item.bak", item("Double", "double", ""));
  tree.file("root/.item", item("Dot", "dot", ""));
  tree.file("root/broken.item", "{\"DisplayName\":");
  tree.file("root/trailing.item", item("Trailing", "trailing", "") + " x");
  tree.file("root/array.item", "[" + item("Array", "array", "") + "]");
  tree.file("root/latin1.item", item("Caf\xe9", "latin", ""));
  tree.dir("root/folder.item");
  tree.file("root/sub/deep.item", item("Deep", "deep", ""));
  auto games = scan({tree.path("root")});
  std::vector<std::string> slugs = slugs_of(games);
  std::sort(slugs.begin(), slugs.end());
  ASSERT_EQ(slugs, (std::vector<std::string>{"epic-bare", "epic-fortnite"}));
  for (const auto& g : games) {
    if (g.slug != "epic-fortnite") {
      EXPECT_EQ(g.executable_path, "");
      // Manifests launch through the Epic launcher URI built from AppName, whether or not an
      // install location is given.
      EXPECT_EQ(g.launch_uri, "com.epicgames.launcher://apps/bare?action=launch&silent=true");
      continue;
    }
    EXPECT_EQ(g, (DiscoveredGame{"Fortnite", "epic-fortnite", "epic", "Fortnite",
                                 "/Users/Shared/Epic Games/Fortnite",
                                 "com.epicgames.launcher://apps/Fortnite?action=launch&silent=true",
                                 "", "Epic Games Spiel", "Epic Games", "installed", true}));
  }
}

// Roots are taken in order and a missing root is skipped; a broken installed.json does not stop
// the manifests in the same root from being read.
TEST(ScanEpicRoots, FirstSourceOfAnAppNameWins) {
  TempTree tree;
  tree.file("epic/Game.item", item("Game (Epic)", "Game", ""));
  tree.file("heroic/installed.json", R"j([{"title":"Game (Heroic)","app_name":"Game"}])j");
  // Within one root the installed list comes before the manifests.
  tree.file("custom/installed.json", R"j([{"title":"Other (Heroic)","app_name":"Other"}])j");
  tree.file("custom/Other.item", item("Other (Epic)", "Other", ""));
  tree.file("broken/installed.json", "{not json");
  tree.file("broken/Third.item", item("Third", "Third", ""));
  auto games = scan({tree.path("missing"), tree.path("epic"), tree.path("heroic"),
                     tree.path("custom"), tree.path("broken")});
  // Game (Heroic) is dropped because the epic root already supplied the app name Game.
  ASSERT_EQ(games.size(), 3u);
  EXPECT_EQ(games[0].title, "Game (Epic)");
  EXPECT_EQ(games[0].description, "Epic Games Spiel");
  EXPECT_EQ(games[1].title, "Other (Heroic)");
  EXPECT_EQ(games[2].title, "Third");
}

}  // namespace
}  // namespace lunvor::gamecenter
