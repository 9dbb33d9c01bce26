/*
 * Tests two scanners. The GOG scanner reads goggame-*.info JSON files one directory below each
 * root and uses that directory as the executable path. The Lutris scanner reads .yml files
 * directly in each root for name and slug lines. Both drop any slug already in the shared
 * SeenSlugs set, so earlier roots and files win.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "gamecenter/gog_scanner.h"
#include "gamecenter/lutris_scanner.h"
#include "gamecenter/slug.h"

namespace lunvor::gamecenter {
namespace {

using testing::slugs_of;
using testing::TempTree;

// Runs any scanner that takes roots, a SeenSlugs set and the output list, with a fresh set on each
// call.
template <typename Scanner>
std::vector<DiscoveredGame> run(Scanner scanner, const std::vector<std::string>& roots) {
  SeenSlugs seen;
  std::vector<DiscoveredGame> games;
  scanner(roots, seen, games);
  return games;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A string gameId is trimmed and gives the store identifier, slug and Galaxy URI. A numeric gameId
// is ignored, so the slug falls back to the name and no URI is set. A blank or missing name, a
// non-object or invalid JSON drops the file.
TEST(ScanGogRoots, InfoFileContents) {
  struct Case {
    std::string name, json;
    std::optional<DiscoveredGame> game;  // executable_path filled in by the test
  } cases[] = {
      {"name and id", R"({"gameId":" 1207658924 ","name":" Witcher ","rootGameId":"x"})",
       DiscoveredGame{"Witcher", "gog-1207658924", "gog", "1207658924", "",
                      "goggalaxy://openGameView/1207658924", "", "GOG Spiel", "GOG", "installed",
                      true}},
      {"numeric id", R"({"gameId":1207658924,"name":"Numeric Id"})",
       DiscoveredGame{"Numeric Id", "gog-numeric-id", "gog", "", "", "", "", "GOG Spiel", "GOG",
                      "installed", true}},
      {"no name", R"({"gameId":"5"})", std::nullopt},
      {"blank name", R"({"gameId":"5","name":"   "})", std::nullopt},
      {"not an object", R"(["name","x"])", std::nullopt},
      {"invalid json", R"({"name":"x",})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.file("root/Game Dir/goggame-1.info", c.json);
    auto games = run(scan_gog_roots, {tree.path("root")});
    if (!c.game) {
      EXPECT_TRUE(games.empty());
      continue;
    }
    DiscoveredGame expected = *c.game;
    // The executable path is the directory holding the info file.
    expected.executable_path = tree.path("root/Game Dir");
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0], expected);
  }
}

// Only files named goggame-*.info one level below the root are read, with the prefix and extension
// matched case-sensitively. A symlinked directory is followed, and duplicate ids within a root
// keep one record, while an earlier root beats a later one.
TEST(ScanGogRoots, LooksExactlyOneLevelDown) {
  TempTree tree;
  auto with_id = [&](std::string id) {
    return R"({"name":"Game )" + id + R"(","gameId":")" + id + "\"}";
  };
  tree.file("root/goggame-top.info", with_id("top"));
  tree.file("root/a/b/goggame-deep.info", with_id("deep"));
  tree.file("root/a/GOGgame-upper.info", with_id("upper"));
  tree.file("root/a/goggame-ext.INFO", with_id("ext"));
  tree.file("root/a/goggame-one.info", with_id("one"));
  tree.file("root/a/goggame-two.info", with_id("two"));
  tree.file("root/a/goggame-dup.info", with_id("one"));
  tree.file("elsewhere/real/goggame-linked.info", with_id("linked"));
  tree.symlink(tree.path("elsewhere/real"), "root/link");
  tree.file("second/c/goggame-one.info", R"({"name":"Later copy","gameId":"one"})");
  auto games = run(scan_gog_roots, {tree.path("root"), tree.path("second")});
  EXPECT_EQ(sorted(slugs_of(games)),
            (std::vector<std::string>{"gog-linked", "gog-one", "gog-two"}));
  for (const auto& g : games) EXPECT_NE(g.title, "Later copy");
}

// Surrounding blanks are trimmed, then one pair of double quotes, then one pair of single quotes,
// with no trim after. Quote pairs in the other order leave the inner quotes, and # does not start
// a comment.
TEST(LutrisValue, StripsQuotesInOrder) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" \"Quake\" ", "Quake"},
      {"'Quake'", "Quake"},
      {"\"'Quake'\"", "Quake"},
      {"'\"Quake\"'", "\"Quake\""},
      {"\"Quake \"", "Quake "},
      {"Quake # comment", "Quake # comment"},
      {"\"\"", ""},
      {"\"a\"b\"", "a\"b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(lutris_value(c.in), c.out);
  }
}

// Any line, indented or not, whose key is name or slug followed directly by a colon is read, CRLF
// included, and a file that is not valid UTF-8 is dropped. The first non-empty name is the title.
// The slug line, kept as written, or else a slug derived from the name, is the base for the store
// identifier and launch URI.
TEST(ScanLutrisRoots, GameFiles) {
  struct Case {
    std::string name, text;
    std::optional<std::string> title, base, slug;
  } cases[] = {
      {"name only", "name: Quake II\n", "Quake II", "quake-ii", "lutris-quake-ii"},
      {"name and slug", "game:\n  exe: /x\nname: \"Doom\"\nslug: 'doom-1993'\n", "Doom",
       "doom-1993", "lutris-doom-1993"},
      {"slug kept as written", "slug: My Slug\nname: Thing\n", "Thing", "My Slug",
       "lutris-my-slug"},
      {"first non-empty name", "name:\nname:   \nname: Second\nname: Third\n", "Second", "second",
       "lutris-second"},
      {"indented", "game:\n    name: Nested\n", "Nested", "nested", "lutris-nested"},
      {"crlf", "name: Crlf\r\nslug: crlf-game\r\n", "Crlf", "crlf-game", "lutris-crlf-game"},
      {"no name", "slug: only-slug\n", std::nullopt, std::nullopt, std::nullopt},
      {"key needs colon right after", "name : Spaced\n", std::nullopt, std::nullopt, std::nullopt},
      {"not utf-8", "name: \xff\n", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.file("root/game.yml", c.text);
    auto games = run(scan_lutris_roots, {tree.path("root")});
    if (!c.title) {
      EXPECT_TRUE(games.empty());
      continue;
    }
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0],
              (DiscoveredGame{*c.title, *c.slug, "lutris", *c.base, "", "lutris:rungame/" + *c.base,
                              "", "Lutris Spiel", "Lutris", "installed", true}));
  }
}

// Only lower-case .yml files with a stem, directly inside a directory root, are read. A file given
// as a root is skipped, dup.yml collides with a.yml on lutris-a, and listing root twice adds
// nothing.
TEST(ScanLutrisRoots, ReadsOnlyYmlFilesDirectlyInsideEachRoot) {
  TempTree tree;
  tree.file("root/a.yml", "name: A\n");
  tree.file("root/b.yaml", "name: B\n");
  tree.file("root/c.YML", "name: C\n");
  tree.file("root/d.Yml", "name: D\n");
  tree.file("root/.yml", "name: E\n");
  tree.file("root/sub/f.yml", "name: F\n");
  tree.dir("root/g.yml");
  tree.file("root/dup.yml", "name: other\nslug: a\n");
  tree.file("plain.yml", "name: H\n");
  auto games =
      run(scan_lutris_roots, {tree.path("plain.yml"), tree.path("root"), tree.path("root")});
  EXPECT_EQ(slugs_of(games), std::vector<std::string>{"lutris-a"});
}

}  // namespace
}  // namespace lunvor::gamecenter
