// The game library through the real app: a page on the loopback test server
// scans a small library laid out in the app's home directory and in a custom
// folder, and starts one of the found programs.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop_session.h"
#include "e2e.h"
#include "test_server.h"

namespace lunvor::e2e {
namespace {

namespace fs = std::filesystem;
using testing::TestServer;

// Creates any missing parent folders first, so the nested fixture paths below can be written in
// one call.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A file that does not exist yet reads as an empty string, so the poll at the end simply keeps
// waiting until the program writes it.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reports the scan's answer, then launches the program the scan found in the
// custom folder's desktop entry.
constexpr const char* kLibraryPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>games
<script>
  const call = (name, args) => window.__LUNVOR__.core.invoke(name, args)
    .then((value) => ({ value }), (error) => ({ error }));
  (async () => {
    const scan = await call('scan_local_games', { customPaths: ['  @CUSTOM@  ', ' '] });
    const result = JSON.parse(scan.value);
    report('scan', {
      type: typeof scan.value, ok: result.ok, platform: result.platform,
      games: result.games.map((g) => [g.title, g.slug, g.store]),
    });
    const game = result.games.find((g) => g.store === 'linux_app');
    const launch = await call('launch_local_game', { payloadJson: JSON.stringify({
      executable_path: game.executable_path, launch_args: 'eins "zwei drei"', store: game.store }) });
    report('launch', launch);
  })();
</script>
</body></html>
)HTML";

TEST(GameLibraryE2E, ScanFindsTheLibraryAndLaunchStartsAGame) {
  Profile profile;
  const fs::path home = profile.dir();
  // A Steam manifest under the home directory's macOS-style path; the scan is expected to report
  // it as "steam-1-fixture-game", from appid 1 and the game's name.
  write_file(home / "Library/Application Support/Steam/steamapps/appmanifest_1.acf",
             "\"AppState\"\n{\n\t\"appid\"\t\"1\"\n\t\"name\"\t\"Fixture Game\"\n"
             "\t\"installdir\"\t\"fg\"\n}\n");
  const fs::path custom = home / "games";
  const fs::path program = custom / "solitaire.sh";
  const fs::path record = home / "launched.txt";
  // The script writes each argument followed by "|", so the arguments eins and "zwei drei" leave
  // "eins|zwei drei|" in the record file.
  write_file(program, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + record.string() + "'\n");
  // Mode 0755 makes the script executable; without it the launch could not start it.
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  // Expected in the scan as the lutris game "Quake", slug "lutris-quake".
  write_file(custom / "quake.yml", "name: Quake\n");
  // The desktop entry's Exec line names the script with a %U field code; this entry is the one the
  // page launches.
  write_file(custom / "solitaire.desktop", "[Desktop Entry]\nName=Solitaire\nExec=" +
                                               program.string() + " %U\nCategories=Game;\n");

  TestServer server;
  std::string page = kLibraryPage;
  // Eight is the length of "@CUSTOM@"; the page pads the path with spaces and adds a blank path,
  // so the scan must still find this folder.
  page.replace(page.find("@CUSTOM@"), 8, custom.string());
  server.add_page("/", page);

  auto app = App::start(profile);
  ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
  // "Verbinden" is on the connection page, where connect_to then enters the test server's address.
  ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  ASSERT_TRUE(connect_to(*app, server.origin()));

  auto scan = server.wait_for_result("scan", kTimeout);
  ASSERT_TRUE(scan.has_value()) << app->output();
  // The expected order is the Steam game, then the lutris one, then the desktop entry.
  EXPECT_EQ(*scan, R"({"type":"string","ok":true,"platform":"macos","games":[)"
                   R"(["Fixture Game","steam-1-fixture-game","steam"],)"
                   R"(["Quake","lutris-quake","lutris"],)"
                   R"(["Solitaire","linux-solitaire","linux_app"]]})");

  auto launch = server.wait_for_result("launch", kTimeout);
  ASSERT_TRUE(launch.has_value()) << app->output();
  // The launch answer holds a JSON string inside the report, so its quotes arrive escaped with
  // backslashes.
  EXPECT_NE(launch->find(R"("method\":\"executable\")"), std::string::npos) << *launch;
  EXPECT_NE(launch->find(program.string()), std::string::npos) << *launch;
  // The started program saw its arguments split as a command line.
  EXPECT_TRUE(wait_until([&] { return read_file(record) == "eins|zwei drei|"; }))
      << read_file(record) << "\n"
      << app->output();
}

}  // namespace
}  // namespace lunvor::e2e
