/*
 * Exercises the macOS bundle scanner on temporary directory trees. Candidates are bundle
 * directories under each root, and an Info.plist supplies the title, identifier and category.
 * Untrusted roots keep only bundles that look like games, while trusted roots keep all but those
 * whose identifier marks a Steam app. Facts come first from an external property-list tool that
 * converts the plist to JSON, and from a text search of the XML plist when the tool cannot start,
 * exits nonzero or prints no valid JSON. A SeenSlugs set shared across calls drops any bundle
 * whose slug is already taken.
 */
#include "gamecenter/app_bundle_scanner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "fixture.h"

namespace lunvor::gamecenter {
namespace {

using testing::slugs_of;
using testing::TempTree;

// Builds a minimal XML plist whose dict holds each pair as a key and a string element; keys and
// values go in unescaped, so callers pass plain text.
std::string plist(const std::vector<std::pair<std::string, std::string>>& strings) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [k, v] : strings)
    text += "\t<key>" + k + "</key>\n\t<string>" + v + "</string>\n";
  return text + "</dict>\n</plist>\n";
}

/// A bundle directory with an optional Info.plist text; returns its path.
std::string bundle(const TempTree& tree, const std::string& rel,
                   std::optional<std::string> info = std::nullopt) {
  tree.dir(rel + "/Contents/MacOS");
  // Without info no Info.plist is written, so the scanner has only the directory name to go on.
  if (info) tree.file(rel + "/Contents/Info.plist", *info);
  return tree.path(rel);
}

// Runs one scan with a fresh SeenSlugs; the default tool path does not exist, so facts come from
// the text route unless a test passes a tool.
std::vector<DiscoveredGame> scan(const std::vector<std::string>& roots, bool trusted,
                                 const std::string& tool = "/nonexistent/plist-tool") {
  SeenSlugs seen;
  std::vector<DiscoveredGame> games;
  scan_macos_apps(roots, trusted ? BundleTrust::Trusted : BundleTrust::Untrusted, seen, games,
                  tool);
  return games;
}

// The text route finds the first key element whose content equals the key exactly and
// case-sensitively, then takes the next string element after it, even one that belongs to a later
// key. The value is trimmed but entities are left as written; a self-closing string is passed
// over, and a missing or unclosed string gives nullopt.
TEST(ExtractXmlPlistKey, Table) {
  struct Case {
    std::string text, key;
    std::optional<std::string> out;
  } cases[] = {
      {"<key>CFBundleName</key>\n\t<string>  My Game \n</string>", "CFBundleName", "My Game"},
      {"<key>CFBundleName</key><string></string>", "CFBundleName", ""},
      {"<key> CFBundleName </key><string>x</string>", "CFBundleName", std::nullopt},
      {"<key>cfbundlename</key><string>x</string>", "CFBundleName", std::nullopt},
      {"<key>CFBundleName</key><true/><key>Id</key><string>com.x</string>", "CFBundleName",
       "com.x"},
      {"<key>A</key><string/><key>B</key><string>b</string>", "A", "b"},
      {"<key>A</key><string>Tom &amp; Jerry</string>", "A", "Tom &amp; Jerry"},
      {"<key>A</key><string>open", "A", std::nullopt},
      {"<key>A</key>", "A", std::nullopt},
      {"<dict><key>A</key><dict><key>B</key><string>in</string></dict></dict>", "B", "in"},
      {"<key>A</key><string>first</string><key>A</key><string>second</string>", "A", "first"},
      {"<key>AB</key><string>no</string><key>A</key><string>yes</string>", "A", "yes"},
      {"<key><key>A</key><string>x</string>", "A", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Dict nesting is ignored because the search runs over the raw text, so a key inside a nested
    // dict is found like a top-level one, and an extra opening key tag does not hide the key that
    // follows it.
    EXPECT_EQ(extract_xml_plist_key(c.text, c.key), c.out);
  }
}

// The keys come in an unusual order, and CFBundleDisplayNameX must not match CFBundleDisplayName;
// the identifier comes back trimmed.
TEST(ReadBundleFacts, TextKeysInAnyOrder) {
  TempTree tree;
  std::string path =
      tree.file("Info.plist",
                "<key>LSApplicationCategoryType</key><string>public.app-category.games</string>"
                "<key>CFBundleIdentifier</key><string> com.x "
                "</string><key>CFBundleName</key><string>Name</string>"
                "<key>CFBundleDisplayNameX</key><string>no</string><key>CFBundleDisplayName</"
                "key><string>Shown</string>");
  // A nonexistent tool path forces the text route.
  BundleFacts facts = read_bundle_facts(path, "/nonexistent");
  EXPECT_EQ(facts.display_name, "Shown");
  EXPECT_EQ(facts.identifier, "com.x");
  EXPECT_EQ(facts.category, "public.app-category.games");
}

// One untrusted root holds bundles that test each acceptance rule, and four survive: a game
// keyword in the directory name, a games category matched regardless of case, and two clients
// accepted through their title or identifier.
TEST(ScanMacosApps, CandidatesAndAcceptance) {
  TempTree tree;
  // The upper-case .APP, the bare .app name and the plain file Tool.app are all left out of the
  // results.
  bundle(tree, "root/Game.APP");
  bundle(tree, "root/.app");
  tree.file("root/Tool.app", "a plain file");
  bundle(tree, "root/RetroArch.app");  // keyword in the name
  bundle(tree, "root/Notes.app");      // nothing game-like
  bundle(tree, "root/Chess.app", plist({{"CFBundleDisplayName", "  "}, {"CFBundleName", "Chess"}}));
  bundle(tree, "root/Kids.app",
         plist({{"CFBundleName", "Kids"},
                {"LSApplicationCategoryType", "public.app-category.KIDS-GAMES"}}));
  // The Steam app identifier, written in mixed case here, gets the bundle dropped whatever its
  // title says.
  bundle(tree, "root/Shortcut.app",
         plist({{"CFBundleName", "Steam Shortcut"},
                {"CFBundleIdentifier", "COM.ValveSoftware.Steam.App.440"}}));
  bundle(tree, "root/Stream.app",
         plist({{"CFBundleName", "Moonlight Client"},
                {"CFBundleIdentifier", "com.moonlight-stream"}}));
  bundle(tree, "root/Remote.app",
         plist({{"CFBundleName", "Remote Desk"}, {"CFBundleIdentifier", "com.parsec.app"}}));
  // The plist string is not valid UTF-8, and the bundle is not kept.
  bundle(tree, "root/Latin.app", "<key>CFBundleName</key><string>Caf\xe9 Steam</string>");
  // A bundle nested inside another bundle is not reported, and neither is the outer one.
  bundle(tree, "root/Nested.app/Inner Steam.app");
  auto games = scan({tree.path("root")}, false);

  std::map<std::string, DiscoveredGame> by_slug;
  for (const auto& g : games) by_slug[g.slug] = g;
  std::vector<std::string> slugs;
  for (const auto& [slug, g] : by_slug) slugs.push_back(slug);
  EXPECT_EQ(slugs, (std::vector<std::string>{"macos-kids", "macos-moonlight-client",
                                             "macos-remote-desk", "macos-retroarch"}));
  const auto& retro = by_slug["macos-retroarch"];
  std::string path = tree.path("root/RetroArch.app");
  // With no plist, the directory name without .app becomes the title, and the bundle path serves
  // as both the store identifier and the executable path. No launch URI is set.
  EXPECT_EQ(retro,
            (DiscoveredGame{"RetroArch", "macos-retroarch", "macos_app", path, path, "", "",
                            "Lokale macOS-App (" + path + ")", "macOS App", "installed", true}));
  EXPECT_EQ(by_slug["macos-moonlight-client"].genre, "Game Streaming");
  EXPECT_EQ(by_slug["macos-moonlight-client"].store_app_id, "com.moonlight-stream");
  // The genre looks at the title only, never at the identifier.
  EXPECT_EQ(by_slug["macos-remote-desk"].genre, "macOS App");
}

// Trusted roots keep bundles with no game signal, but the Steam-app identifier still drops
// Hidden.app; a root may also be a bundle itself.
TEST(ScanMacosApps, TrustedRootsAndBundleRoots) {
  TempTree tree;
  bundle(tree, "custom/Notes.app");
  // An empty but present display name leads to the directory name as the title rather than
  // CFBundleName, which gives macos-board.
  bundle(tree, "custom/Board.app", plist({{"CFBundleDisplayName", ""}, {"CFBundleName", "Chess"}}));
  bundle(
      tree, "custom/Hidden.app",
      plist({{"CFBundleName", "Hidden"}, {"CFBundleIdentifier", "com.valvesoftware.steam.app.7"}}));
  std::string emulator = bundle(tree, "Emu.app", plist({{"CFBundleName", "Plain Emulator"}}));
  // The inner bundle is not reported when Emu.app is scanned as a root.
  bundle(tree, "Emu.app/Contents/Inner.app");
  // A bundle's own directory name fails as UTF-8: the fallback title is "App".
  bundle(tree, "custom/\xff.app");

  auto trusted = scan({tree.path("custom")}, true);
  std::vector<std::string> slugs = slugs_of(trusted);
  std::sort(slugs.begin(), slugs.end());
  EXPECT_EQ(slugs, (std::vector<std::string>{"macos-app", "macos-board", "macos-notes"}));
  for (const auto& g : trusted) {
    if (g.slug == "macos-app") {
      // The path is rebuilt with U+FFFD in place of the bad byte.
      EXPECT_EQ(g.executable_path, tree.path("custom/\ufffd.app"));
    }
  }

  // A root that is itself a bundle, written with a trailing slash, is scanned as that one bundle,
  // and a missing root is skipped without error.
  auto root_bundle = scan({emulator + "/", tree.path("missing.app")}, false);
  ASSERT_EQ(root_bundle.size(), 1u);
  EXPECT_EQ(root_bundle[0].title, "Plain Emulator");
  // The root string is kept as given, trailing slash included.
  EXPECT_EQ(root_bundle[0].executable_path, emulator + "/");
}

// Two bundles from separate calls have titles that differ only in case and so share a slug; the
// shared SeenSlugs keeps only the first and records its slug.
TEST(ScanMacosApps, FirstBundleOfASlugWins) {
  TempTree tree;
  bundle(tree, "first/Game One.app", plist({{"CFBundleName", "Game One"}}));
  bundle(tree, "second/Game-One.app", plist({{"CFBundleName", "game one"}}));
  SeenSlugs seen;
  std::vector<DiscoveredGame> games;
  scan_macos_apps({tree.path("first")}, BundleTrust::Trusted, seen, games, "/nonexistent");
  scan_macos_apps({tree.path("second")}, BundleTrust::Trusted, seen, games, "/nonexistent");
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].title, "Game One");
  EXPECT_EQ(seen, SeenSlugs{"macos-game-one"});
}

/// A stand-in for the property-list tool: prints the file named like the
/// property list plus ".json" and exits with the status in ".status", after
/// checking its arguments.
std::string fake_tool(const TempTree& tree) {
  // Any other argument list makes the tool exit 9, so a wrong call ends in the fallback. The
  // stderr line checks that stray diagnostics do not spoil the JSON read from stdout, and $5 is
  // the Info.plist path the scanner passes.
  std::string path = tree.file("bin/plist-tool",
                               "#!/bin/sh\n"
                               "[ \"$1 $2 $3 $4\" = \"-convert json -o -\" ] || exit 9\n"
                               "echo noise >&2\n"
                               "[ -f \"$5.json\" ] && cat \"$5.json\"\n"
                               "exit $(cat \"$5.status\" 2>/dev/null || echo 0)\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// Valid JSON with status 0 is used even when it lacks the keys or is not an object, which leaves
// the directory name as the title. A nonzero status, broken JSON or empty output sends the scanner
// to the text plist instead.
TEST(ScanMacosApps, ToolRouteWithTextRouteFallback) {
  struct Case {
    std::string name;
    std::optional<std::string> tool_json;
    int status;
    std::string text_plist;
    std::string title, identifier;
  } cases[] = {
      {"tool facts win", R"({"CFBundleName":" From Tool ","CFBundleIdentifier":"tool.id"})", 0,
       plist({{"CFBundleName", "From Text"}}), "From Tool", "tool.id"},
      {"display name first", R"({"CFBundleDisplayName":"Shown","CFBundleName":"Named"})", 0,
       plist({}), "Shown", ""},
      {"non-string values count as missing", R"({"CFBundleDisplayName":5,"CFBundleName":"Named"})",
       0, plist({}), "Named", ""},
      {"missing keys are not read from the text", R"({"Other":1})", 0,
       plist({{"CFBundleName", "From Text"}, {"CFBundleIdentifier", "text.id"}}), "Fallback", ""},
      {"not an object", R"(["CFBundleName"])", 0, plist({{"CFBundleName", "From Text"}}),
       "Fallback", ""},
      {"valid json but status 1", R"({"CFBundleName":"From Tool"})", 1,
       plist({{"CFBundleName", "From Text"}, {"CFBundleIdentifier", "text.id"}}), "From Text",
       "text.id"},
      {"invalid json", "{\"CFBundleName\":", 0, plist({{"CFBundleName", "From Text"}}), "From Text",
       ""},
      {"no output", std::nullopt, 0, plist({{"CFBundleName", "From Text"}}), "From Text", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    std::string tool = fake_tool(tree);
    std::string app = bundle(tree, "root/Fallback.app", c.text_plist);
    // The fake tool finds these files by appending to the Info.plist path it receives.
    if (c.tool_json) tree.file("root/Fallback.app/Contents/Info.plist.json", *c.tool_json);
    tree.file("root/Fallback.app/Contents/Info.plist.status", std::to_string(c.status));
    auto games = scan({tree.path("root")}, true, tool);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].title, c.title);
    // Without an identifier, the store identifier is the bundle path.
    EXPECT_EQ(games[0].store_app_id, c.identifier.empty() ? app : c.identifier);
  }
}

// A missing tool and a script without the execute bit both fail to start, and the text plist
// supplies the title.
TEST(ScanMacosApps, ToolThatCannotStartFallsBackToText) {
  TempTree tree;
  // This file is written without chmod, so it cannot be executed.
  std::string not_executable = tree.file("bin/plain", "#!/bin/sh\necho '{}'\n");
  bundle(tree, "root/Any.app", plist({{"CFBundleName", "Text Title"}}));
  for (const std::string& tool : {std::string("/nonexistent/plutil"), not_executable}) {
    SCOPED_TRACE(tool);
    auto games = scan({tree.path("root")}, true, tool);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].title, "Text Title");
  }
}

// The Info.plist is a FIFO with no writer, and the scan must still return, with the directory name
// as the title; the bundle has only Contents and no MacOS directory, yet it is found.
TEST(ScanMacosApps, NamedPipeInfoPlistDoesNotBlockTheToolRoute) {
  TempTree tree;
  // A tool that reads its input file, as a converter does.
  std::string tool = tree.file("bin/reader", "#!/bin/sh\ncat \"$5\" >/dev/null\necho '{}'\n");
  ::chmod(tool.c_str(), 0755);
  tree.dir("root/Pipe Game.app/Contents");
  ASSERT_EQ(::mkfifo(tree.path("root/Pipe Game.app/Contents/Info.plist").c_str(), 0644), 0);
  auto games = scan({tree.path("root")}, true, tool);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].title, "Pipe Game");
}

}  // namespace
}  // namespace lunvor::gamecenter
