/*
 * Tests how the Linux scanner reads .desktop files lying directly in each root. It takes keys only
 * inside the [Desktop Entry] group and keeps entries whose Categories, name or Exec mark a game.
 * Hidden entries and those tied to Steam or Lutris are dropped. Each kept entry gets a linux- slug
 * and an Exec line cleaned of field codes, and slugs already in the shared SeenSlugs set are
 * skipped.
 */
#include "gamecenter/desktop_entry_scanner.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace lunvor::gamecenter {
namespace {

using testing::slugs_of;
using testing::TempTree;

std::vector<DiscoveredGame> scan(const std::vector<std::string>& roots) {
  SeenSlugs seen;
  std::vector<DiscoveredGame> games;
  scan_linux_desktop_roots(roots, seen, games);
  return games;
}

// Only whole words that are field codes, %% included, are removed; a code inside a word such as
// --arg=%f stays, and runs of white space collapse to one space even within quotes.
TEST(CleanExec, DropsFieldCodesAndCollapsesWhiteSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/opt/game/run %U", "/opt/game/run"},
      {"env  FOO=1   /opt/x/run --arg=%f %F", "env FOO=1 /opt/x/run --arg=%f"},
      {"%U", ""},
      {"run %% \"a  b\"", "run \"a b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_exec(c.in), c.out);
  }
}

// Each case writes one file into a fresh root, and a missing title means the entry must be
// rejected.
TEST(ScanLinuxDesktopRoots, EntryContents) {
  const std::string head = "[Desktop Entry]\n";
  struct Case {
    // Categories must contain Game as a whole semicolon piece, in any case but untrimmed, and only
    // the last Categories line counts. A name or Exec keyword such as RetroArch or dolphin accepts
    // the entry without one.
    std::string name, file_name, text;
    // The title is the first non-empty plain Name, trimmed, and localised Name keys are ignored. A
    // missing Exec rejects the entry, and an Exec of field codes only gives an empty executable
    // path.
    std::optional<std::string> title, exec;
  } cases[] = {
      {"category", "a.desktop", head + "Name=Solitaire\nExec=sol\nCategories=Utility;GAME;\n",
       "Solitaire", "sol"},
      {"keyword in name", "a.desktop", head + "Name=RetroArch\nExec=retroarch %f\n", "RetroArch",
       "retroarch"},
      {"keyword in exec", "a.desktop", head + "Name=Emu\nExec=/usr/bin/dolphin-emu %f\n", "Emu",
       "/usr/bin/dolphin-emu"},
      {"no game", "a.desktop", head + "Name=Editor\nExec=edit\nCategories=Utility;\n", std::nullopt,
       std::nullopt},
      {"later categories replace", "a.desktop",
       head + "Name=Solitaire\nExec=sol\nCategories=Game;\nCategories=Utility;\n", std::nullopt,
       std::nullopt},
      {"categories pieces untrimmed", "a.desktop",
       head + "Name=Sol\nExec=sol\nCategories=Utility; Game\n", std::nullopt, std::nullopt},
      {"Games is no category", "a.desktop", head + "Name=Sol\nExec=sol\nCategories=Games\n",
       std::nullopt, std::nullopt},
      {"first non-empty name", "a.desktop", head + "Name=\nName=  Chess Steam  \nName=B\nExec=x\n",
       "Chess Steam", "x"},
      {"localised name only", "a.desktop", head + "Name[de]=Steam Spiel\nExec=x\nCategories=Game\n",
       std::nullopt, std::nullopt},
      {"no exec", "a.desktop", head + "Name=Steam Game\n", std::nullopt, std::nullopt},
      {"exec of field codes only", "a.desktop", head + "Name=Game\nExec=%U\nCategories=Game\n",
       "Game", ""},
      {"nodisplay after name", "a.desktop", head + "Name=Steam\nExec=steam\nNoDisplay=true\n",
       std::nullopt, std::nullopt},
      {"nodisplay spelled otherwise", "a.desktop",
       head + "NoDisplay=True\nNoDisplay = true\nHidden=true\nName=Steam\nExec=steam\n", "Steam",
       "steam"},
      {"steam uri in exec", "a.desktop",
       head + "Name=Portal\nExec=xdg-open STEAM://RunGameId/440\nCategories=Game\n", std::nullopt,
       std::nullopt},
      {"steam icon", "a.desktop",
       head + "Name=Portal\nExec=p\nIcon=Steam_Icon_440\nCategories=Game\n", std::nullopt,
       std::nullopt},
      {"launcher file name", "Lutris-quake.desktop", head + "Name=Quake\nExec=q\nCategories=Game\n",
       std::nullopt, std::nullopt},
      {"keys before the group", "a.desktop", "Name=Steam\nExec=steam\n" + head, std::nullopt,
       std::nullopt},
      {"later group ends reading", "a.desktop",
       head + "Name=Sol\n[Desktop Action New]\nExec=sol\nCategories=Game\n", std::nullopt,
       std::nullopt},
      {"header repeated", "a.desktop", head + "Name=Sol\n" + head + "Exec=sol\nCategories=Game\n",
       "Sol", "sol"},
      {"header with blanks", "a.desktop",
       " \t[Desktop Entry] \nName=Sol\nExec=sol\nCategories=Game\n", "Sol", "sol"},
      {"header in lower case", "a.desktop",
       "[desktop entry]\nName=Sol\nExec=sol\nCategories=Game\n", std::nullopt, std::nullopt},
      {"byte-order mark", "a.desktop",
       "\xef\xbb\xbf" + head + "Name=Sol\nExec=sol\nCategories=Game\n", std::nullopt, std::nullopt},
      {"crlf", "a.desktop", "[Desktop Entry]\r\nName=Sol\r\nExec=sol %U\r\nCategories=Game;\r\n",
       "Sol", "sol"},
      {"not utf-8", "a.desktop", head + "Name=Sol\xff\nExec=sol\nCategories=Game\n", std::nullopt,
       std::nullopt},
  };
  // Only NoDisplay=true written exactly hides an entry, and Hidden is ignored. A steam URI in Exec
  // in any case, a Steam icon, or a file name starting with Lutris- drops the entry.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The header must be exactly [Desktop Entry], though surrounding blanks are allowed. A
    // byte-order mark or lower case defeats it, keys before it are ignored, and another group ends
    // reading while a repeated header does not.
    TempTree tree;
    tree.file("apps/" + c.file_name, c.text);
    // CRLF line ends are stripped, and a file that is not valid UTF-8 is dropped.
    auto games = scan({tree.path("apps")});
    if (!c.title) {
      EXPECT_TRUE(games.empty());
      continue;
    }
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].title, *c.title);
    EXPECT_EQ(games[0].executable_path, *c.exec);
  }
}

// Only names ending in lower-case .desktop with a stem, directly in a root, are read, so
// Upper.DESKTOP, .desktop and sub/deep.desktop yield nothing; dup.desktop collides with
// my.game.desktop on one slug.
TEST(ScanLinuxDesktopRoots, RecordFieldsAndFileSelection) {
  TempTree tree;
  auto with_name = [&](std::string name) {
    return "[Desktop Entry]\nName=" + name + "\nExec=run\nCategories=Game;\n";
  };
  tree.file("apps/my.game.desktop", with_name("My Game"));
  tree.file("apps/Upper.DESKTOP", with_name("Upper"));
  tree.file("apps/.desktop", with_name("Dot"));
  tree.file("apps/sub/deep.desktop", with_name("Deep"));
  tree.file("apps/dup.desktop", with_name("my game"));
  // This file name is not valid UTF-8, and its title of non-ASCII letters gives the slug
  // linux-local-game. The store identifier is empty, and the description path carries U+FFFD.
  tree.file("apps/\xff.desktop", with_name("\u00c4\u00c4"));
  // The missing root is skipped, and the file given as a root repeats an entry already found.
  auto games = scan({tree.path("apps/"), tree.path("apps/my.game.desktop"), tree.path("none")});
  std::sort(games.begin(), games.end(),
            [](const auto& a, const auto& b) { return a.slug < b.slug; });
  ASSERT_EQ(slugs_of(games), (std::vector<std::string>{"linux-local-game", "linux-my-game"}));
  EXPECT_EQ(games[0].store_app_id, "");
  EXPECT_EQ(games[0].description, "Linux Desktop Entry (" + tree.path("apps/\ufffd.desktop") + ")");
  const auto& g = games[1];
  // Either copy of "my game" may come first in the listing; both carry the same slug.
  if (g.title == "My Game") {
    // The store identifier is the file name without .desktop, and the executable path is the
    // cleaned Exec.
    EXPECT_EQ(g, (DiscoveredGame{"My Game", "linux-my-game", "linux_app", "my.game", "run", "", "",
                                 "Linux Desktop Entry (" + tree.path("apps/my.game.desktop") + ")",
                                 "Linux App", "installed", true}));
  } else {
    EXPECT_EQ(g.store_app_id, "dup");
  }
}

}  // namespace
}  // namespace lunvor::gamecenter
