// Downloads end to end, in the real app: a page of the user's own server
// saves files into the download folder without asking, never over a file
// that is there, and only when the whole response arrived; the user learns
// the outcome through desktop notifications. A foreign page, reached by a
// plain link, saves nothing unless the user agrees in the save dialog, which
// comes only while the window is shown (minimising closes it), one at a
// time, and not again from a page after the user cancelled one, though the
// user's own click on a file link still asks. A foreign page's downloads
// that never get an answer take none of the server's own and are stopped.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "e2e.h"
#include "shell/download_files.h"
#include "test_server.h"

namespace lunvor::e2e {
namespace {

namespace fs = std::filesystem;
using testing::TestServer;

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Every entry of a folder (hidden ones included) with its bytes; folders
/// show as "<dir>".
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> all;
  for (const auto& entry : fs::directory_iterator(folder)) {
    all[entry.path().filename()] = entry.is_directory() ? "<dir>" : read(entry.path());
  }
  return all;
}

/// Bytes of every value, zeros included, as a real file has them.
std::string binary_bytes(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

/// The notifications shown in this session after the first `skip`, one
/// JSON line each (the tests of one program share the session).
std::vector<std::string> notifications(size_t skip = 0) {
  std::vector<std::string> lines;
  std::istringstream in(test_bus_text("Notifications").value_or(""));
  for (std::string line; std::getline(in, line);) {
    if (skip > 0) {
      --skip;
    } else {
      lines.push_back(line);
    }
  }
  return lines;
}

/// The lines of the notifications after the first `skip` whose summary is
/// `title`.
std::vector<std::string> notifications_titled(const std::string& title, size_t skip) {
  std::vector<std::string> found;
  for (const std::string& line : notifications(skip)) {
    if (line.find("\"summary\":\"" + title + "\"") != std::string::npos) found.push_back(line);
  }
  return found;
}

/// The body of a notification line.
std::string body_of(const std::string& line) {
  const size_t at = line.find("\"body\":\"");
  if (at == std::string::npos) return {};
  const size_t start = at + 8;
  return line.substr(start, line.find("\",\"actions\"", start) - start);
}

/// The X ids of visible windows whose title contains `title`.
std::vector<std::string> windows_named(const std::string& title) {
  return find_windows({"--onlyvisible", "--name", title});
}

/// The title of the save dialog for a download from `server`.
std::string dialog_title(const TestServer& server) {
  return "Datei von " + server.origin().substr(7) + " speichern?";
}

/// The X id of the active window, empty when none is.
std::string active_window() {
  std::string id = run_command({"xdotool", "getactivewindow"}).out;
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

/// Presses `keys` once in the dialog titled `title` and waits until the
/// dialog has gone. The keys go only once the dialog is the active window,
/// so that they reach it; only bringing it to the front is repeated.
bool answer_dialog(const std::string& title, const std::string& keys) {
  bool pressed = false;
  return wait_until([&] {
    const auto dialogs = windows_named(title);
    if (dialogs.empty()) return true;
    if (!pressed && activate(dialogs.front()) && active_window() == dialogs.front()) {
      pressed = key(keys);
    }
    return false;
  });
}

// A page script (after /lunvor-test.js) that tells the test what pointer
// input reached the page: where the pointer last moved to in the page (the
// view fills the window, so these are the window's coordinates), and how
// many presses the page saw before that.
constexpr const char* kPointerWatch = R"HTML(<script>
  let presses = 0;
  addEventListener('pointerdown', () => { presses++; }, true);
  addEventListener('pointermove',
      (e) => { report('pointer', e.clientX + ',' + e.clientY + ',' + presses); }, true);
</script>)HTML";

/// Clicks the middle of the app's window, whose page from `page` carries
/// kPointerWatch, until `took_effect()` holds. A click is made again only
/// once the page has shown that it never got it: a pointer move made after
/// the click reached the page, and the page saw no press before it. (Moves
/// are repeated freely: they do nothing.)
bool click_page_until(App& app, TestServer& page, const std::function<bool()>& took_effect) {
  const auto g = app.geometry();
  if (!g) return false;
  const int x = g->width / 2, y = g->height / 2;
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  bool unknown = false;  // a click made whose fate the page has not shown
  for (int probe = 0; std::chrono::steady_clock::now() < deadline; ++probe) {
    if (took_effect()) return true;
    if (!unknown) {
      if (!click(app.window(), x, y)) return false;
      unknown = true;
    }
    // A spot of its own for each move, so that its report is told apart.
    const int px = x + 10 + (probe % 40) * 3, py = y + 10;
    const std::string spot = "\"" + std::to_string(px) + "," + std::to_string(py) + ",";
    if (run_command({"xdotool", "mousemove", "--window", app.window(), std::to_string(px),
                     std::to_string(py)})
            .status != 0) {
      return false;
    }
    std::string seen;
    (void)wait_until(
        [&] {
          seen = page.wait_for_result("pointer", Millis(0)).value_or("");
          return took_effect() || seen.starts_with(spot);
        },
        Millis(2000));
    if (seen == spot + "0\"") unknown = false;  // the move came, the press never did
  }
  return took_effect();
}

/// Closes the window to the tray as the user does, repeating the close
/// request only while the window is still shown.
bool close_to_tray(const App& app) {
  return wait_until([&] {
    if (!window_visible(app)) return true;
    if (close_window(app)) (void)wait_until([&] { return !window_visible(app); }, Millis(5000));
    return !window_visible(app);
  });
}

/// How many requests for `path` the server has seen.
size_t requests_for(const TestServer& server, const std::string& path) {
  size_t count = 0;
  for (const auto& request : server.requests()) count += request.path == path ? 1 : 0;
  return count;
}

// The server's page: one plain link, no target, over the whole page.
constexpr const char* kServerWithLink = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script>@WATCH@</head><body>
<a id="link" href="@FOREIGN@/foreign" style="position:fixed;inset:0;display:block">weiter</a>
<script>report('ready', true);</script>
</body></html>
)HTML";

/// The server's page with its link to `foreign`'s page.
std::string server_with_link(const TestServer& foreign) {
  return with(with(kServerWithLink, "@WATCH@", kPointerWatch), "@FOREIGN@", foreign.origin());
}

// The foreign page starts a download at once, with no gesture, through a
// hidden frame.
constexpr const char* kForeignPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>fremd
<iframe style="display:none" src="/victim.txt"></iframe>
</body></html>
)HTML";

// Starts the app on the server's page (kServerWithLink) and follows its link
// to the foreign page with one click; nothing when that does not come about.
std::unique_ptr<App> open_foreign_page(const Profile& profile, TestServer& server,
                                       TestServer& foreign) {
  auto app = App::start(profile);
  if (!app->wait_for_window().has_value()) return nullptr;
  if (!wait_for_page_text(*app, "Verbinden").has_value()) return nullptr;
  if (!connect_to(*app, server.origin())) return nullptr;
  if (!server.wait_for_result("ready", kTimeout).has_value()) return nullptr;
  if (!click_page_until(*app, server, [&] { return requests_for(foreign, "/foreign") > 0; }))
    return nullptr;
  return app;
}

TEST(DownloadsE2E, ForeignPageSavesNothingWhenTheUserCancelsTheDialog) {
  ASSERT_TRUE(ensure_test_bus_helper());
  TestServer server;
  TestServer foreign;
  server.add_page("/", server_with_link(foreign));
  foreign.add_page("/foreign", kForeignPage);
  foreign.add_download("/victim.txt", "vom Angreifer", "victim.txt");

  // No download folder is configured: ~/Downloads it is.
  Profile profile;
  const fs::path downloads = fs::path(profile.dir()) / "Downloads";
  fs::create_directories(downloads);
  write(downloads / "victim.txt", "Meine Notizen\n");
  write(downloads / "daneben.txt", "auch meins\n");
  const auto before = contents(downloads);

  // One click on the plain link; the foreign page's frame asks for the file.
  const size_t seen = notifications().size();
  auto app = open_foreign_page(profile, server, foreign);
  ASSERT_TRUE(app);
  ASSERT_TRUE(foreign.wait_for_request("/victim.txt", kTimeout)) << app->output();

  // The save dialog names the host; the user cancels it.
  const std::string title = "Datei von 127.0.0.1:" + std::to_string(foreign.port()) + " speichern?";
  std::vector<std::string> dialogs;
  ASSERT_TRUE(wait_until([&] { return !(dialogs = windows_named(title)).empty(); }))
      << app->output();
  EXPECT_EQ(dialogs.size(), 1u);
  ASSERT_TRUE(answer_dialog(title, "Escape")) << app->output();

  // The user's file is as it was, and nothing new is there, hidden or not.
  EXPECT_EQ(contents(downloads), before);
  EXPECT_EQ(read(downloads / "victim.txt"), "Meine Notizen\n");
  EXPECT_FALSE(fs::exists(fs::path(profile.dir()) / "victim.txt"));
  EXPECT_EQ(notifications(seen), std::vector<std::string>{}) << "a refused download tells nothing";
  EXPECT_TRUE(app->running()) << app->output();
}

TEST(DownloadsE2E, ForeignDownloadIsSavedBesideTheUsersFileWhenTheUserAgrees) {
  ASSERT_TRUE(ensure_test_bus_helper());
  TestServer server;
  TestServer foreign;
  server.add_page("/", server_with_link(foreign));
  foreign.add_page("/foreign", kForeignPage);
  const std::string offered = binary_bytes(10 * 1024);
  foreign.add_download("/victim.txt", offered, "victim.txt");

  Profile profile;
  const fs::path downloads = fs::path(profile.dir()) / "Downloads";
  fs::create_directories(downloads);
  write(downloads / "victim.txt", "Meine Notizen\n");

  const size_t seen = notifications().size();
  auto app = open_foreign_page(profile, server, foreign);
  ASSERT_TRUE(app);

  // The dialog offers the file's name in the download folder; the user
  // presses Return to save it.
  const std::string title = "Datei von 127.0.0.1:" + std::to_string(foreign.port()) + " speichern?";
  std::vector<std::string> dialogs;
  ASSERT_TRUE(wait_until([&] { return !(dialogs = windows_named(title)).empty(); }))
      << app->output();
  ASSERT_TRUE(answer_dialog(title, "Return")) << app->output();

  std::vector<std::string> finished;
  ASSERT_TRUE(wait_until([&] {
    return !(finished = notifications_titled("Download abgeschlossen", seen)).empty();
  })) << test_bus_text("Notifications").value_or("")
      << app->output();
  EXPECT_EQ(body_of(finished[0]), "victim (1).txt");
  EXPECT_EQ(contents(downloads), (std::map<std::string, std::string>{
                                     {"victim.txt", "Meine Notizen\n"},
                                     {"victim (1).txt", offered},
                                 }));
}

// The server's own page downloads five files through hidden frames.
constexpr const char* kServerDownloads = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>Dateien
<iframe style="display:none" src="/files/bericht.txt"></iframe>
<iframe style="display:none" src="/files/kaputt.bin"></iframe>
<iframe style="display:none" src="/files/abgerissen.bin"></iframe>
<iframe style="display:none" src="/files/stueckweise.bin"></iframe>
<iframe style="display:none" src="/files/gekappt.bin"></iframe>
</body></html>
)HTML";

TEST(DownloadsE2E, TrustedPageSavesBesideAnExistingFileAndKeepsNothingOfAShortResponse) {
  ASSERT_TRUE(ensure_test_bus_helper());
  TestServer server;
  const std::string report = binary_bytes(300 * 1024);
  server.add_page("/", kServerDownloads);
  server.add_download("/files/bericht.txt", report, "bericht.txt");
  // Both announce 1 MiB and end after 64 KiB: the engine takes the first
  // for complete (the server said it would close), the second for failed.
  server.add_download("/files/kaputt.bin", binary_bytes(64 * 1024), "kaputt.bin", 1024 * 1024);
  server.add_download("/files/abgerissen.bin", binary_bytes(64 * 1024), "abgerissen.bin",
                      1024 * 1024, false);
  // Chunked, with no length announced: one whole, one whose connection
  // closes after 100,000 of 300,000 bytes, inside a chunk, so the last
  // chunk never comes.
  const std::string pieces = binary_bytes(300000);
  server.add_chunked_download("/files/stueckweise.bin", pieces, "stueckweise.bin");
  server.add_chunked_download("/files/gekappt.bin", binary_bytes(300000), "gekappt.bin", 100000);

  // The download folder the desktop configures, holding a file of the same
  // name and what a killed run left behind.
  Profile profile;
  const fs::path downloads = fs::path(profile.dir()) / "Herunterladen";
  fs::create_directories(downloads);
  fs::create_directories(fs::path(profile.dir()) / ".config");
  write(fs::path(profile.dir()) / ".config/user-dirs.dirs",
        "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n");
  write(downloads / "bericht.txt", "die alte Fassung\n");
  const fs::path leftover = downloads / ".lunvor-download-a1b2c3";
  fs::create_directories(leftover);
  write(leftover / std::string(shell::kPartialMarkName), "");
  write(leftover / "data.wkdownload", "halb");
  // The user's own folder, named like one, stays.
  const fs::path look_alike = downloads / ".lunvor-download-abc123";
  fs::create_directories(look_alike);
  write(look_alike / "notizen.txt", "meins");

  const size_t seen = notifications().size();
  auto app = App::start(profile);
  ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
  EXPECT_FALSE(fs::exists(leftover)) << "the leftover of a killed run is removed at start";
  EXPECT_TRUE(fs::exists(look_alike / "notizen.txt")) << "a folder the app did not make stays";
  ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  ASSERT_TRUE(connect_to(*app, server.origin()));

  std::vector<std::string> finished, failed;
  ASSERT_TRUE(wait_until([&] {
    finished = notifications_titled("Download abgeschlossen", seen);
    failed = notifications_titled("Download fehlgeschlagen", seen);
    return finished.size() == 2 && failed.size() == 3;
  })) << test_bus_text("Notifications").value_or("")
      << app->output();
  std::set<std::string> saved, reasons;
  for (const std::string& line : finished) saved.insert(body_of(line));
  for (const std::string& line : failed) reasons.insert(body_of(line));
  EXPECT_EQ(saved, (std::set<std::string>{"bericht (1).txt", "stueckweise.bin"}));
  EXPECT_EQ(reasons, (std::set<std::string>{
                         "kaputt.bin: Die \xC3\x9C"
                         "bertragung endete vor dem Ende der Datei.",
                         "abgerissen.bin: Die Verbindung zum Server brach ab.",
                         "gekappt.bin: Die Verbindung zum Server brach ab.",
                     }));

  // Beside the old file, under the next free name, with the server's bytes;
  // nothing of the short responses, no partial or engine file.
  EXPECT_EQ(contents(downloads), (std::map<std::string, std::string>{
                                     {"bericht.txt", "die alte Fassung\n"},
                                     {"bericht (1).txt", report},
                                     {"stueckweise.bin", pieces},
                                     {".lunvor-download-abc123", "<dir>"},
                                 }));
  for (const auto& entry : fs::directory_iterator(profile.dir())) {
    EXPECT_EQ(entry.path().filename().string().find("bericht"), std::string::npos)
        << "saved into the home folder: " << entry.path();
  }

  // A click on the finished download's notification shows the file.
  const std::string& about_report =
      body_of(finished[0]) == "bericht (1).txt" ? finished[0] : finished[1];
  const size_t id_at = about_report.find("\"id\":") + 5;
  const uint32_t id = static_cast<uint32_t>(std::stoul(about_report.substr(id_at)));
  const std::string shown_before = test_bus_text("ShownItems").value_or("");
  ASSERT_TRUE(click_notification(id));
  char* uri = g_filename_to_uri((downloads / "bericht (1).txt").c_str(), nullptr, nullptr);
  ASSERT_NE(uri, nullptr);
  const std::string file_uri = uri;
  g_free(uri);
  std::string shown;
  EXPECT_TRUE(wait_until([&] {
    return (shown = test_bus_text("ShownItems").value_or("")) == shown_before + file_uri + "\n";
  })) << shown
      << app->output();
  EXPECT_TRUE(app->running()) << app->output();
}

TEST(DownloadsE2E, NoDialogWhileTheWindowIsHidden) {
  ASSERT_TRUE(ensure_test_bus_helper());
  TestServer server;
  TestServer foreign("127.0.0.2");
  server.add_page("/", server_with_link(foreign));
  foreign.add_page("/foreign", kForeignPage);
  foreign.add_download("/victim.txt", "vom Angreifer", "victim.txt");
  // The foreign page's download answers only once the window is in the tray.
  foreign.hold("/victim.txt");

  Profile profile;
  const fs::path downloads = fs::path(profile.dir()) / "Downloads";
  fs::create_directories(downloads);
  write(downloads / "daneben.txt", "meins\n");
  const auto before = contents(downloads);

  const size_t seen = notifications().size();
  auto app = open_foreign_page(profile, server, foreign);
  ASSERT_TRUE(app);
  ASSERT_TRUE(foreign.wait_for_held("/victim.txt", kTimeout)) << app->output();
  ASSERT_TRUE(close_to_tray(*app)) << app->output();
  foreign.release("/victim.txt");

  // Refused, with no dialog, and told: the user could not have been asked.
  std::vector<std::string> failed;
  ASSERT_TRUE(wait_until([&] {
    return !(failed = notifications_titled("Download fehlgeschlagen", seen)).empty();
  })) << test_bus_text("Notifications").value_or("")
      << app->output();
  EXPECT_EQ(body_of(failed[0]), "victim.txt von 127.0.0.2:" + std::to_string(foreign.port()) +
                                    ": Das Fenster ist geschlossen oder minimiert; gespeichert "
                                    "wird nur, was Sie im Fenster best\xC3\xA4tigen.");
  const std::string title = dialog_title(foreign);
  EXPECT_EQ(windows_named(title), std::vector<std::string>{}) << app->output();

  // Back from the tray, no question waits either, and nothing was saved.
  ASSERT_TRUE(click_tray_item("Fenster anzeigen"));
  ASSERT_TRUE(wait_until([&] { return window_visible(*app); })) << app->output();
  EXPECT_EQ(windows_named(title), std::vector<std::string>{}) << app->output();
  EXPECT_EQ(contents(downloads), before);
  EXPECT_EQ(notifications(seen).size(), 1u) << test_bus_text("Notifications").value_or("");
  EXPECT_TRUE(app->running()) << app->output();
}

// A foreign page that starts a download every 250 ms, for ever.
constexpr const char* kLoopingPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>Schleife
<script>
  let n = 0;
  setInterval(() => {
    const frame = document.createElement('iframe');
    frame.style.display = 'none';
    frame.src = '/schleife.bin?n=' + (++n);
    document.body.appendChild(frame);
    const frames = document.querySelectorAll('iframe');
    if (frames.length > 4) frames[0].remove();
  }, 250);
</script>
</body></html>
)HTML";

// The server's chat page: one link to a file of the server over the whole
// page.
constexpr const char* kServerFileLink = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script>@WATCH@</head><body>
<a id="file" href="/files/notizen.bin" style="position:fixed;inset:0;display:block">Notizen</a>
<script>report('chat', true);</script>
</body></html>
)HTML";

TEST(DownloadsE2E, APageThatKeepsAskingGetsOneDialogAndNoneAfterTheUserCancels) {
  ASSERT_TRUE(ensure_test_bus_helper());
  TestServer server;
  TestServer foreign("127.0.0.2");
  server.add_page("/", server_with_link(foreign));
  server.add_page("/chat", with(kServerFileLink, "@WATCH@", kPointerWatch));
  const std::string notes = binary_bytes(20 * 1024);
  server.add_download("/files/notizen.bin", notes, "notizen.bin");
  foreign.add_page("/foreign", kLoopingPage);
  foreign.add_download("/schleife.bin", "immer wieder", "schleife.bin");

  Profile profile;
  const fs::path downloads = fs::path(profile.dir()) / "Downloads";
  fs::create_directories(downloads);

  const size_t seen = notifications().size();
  auto app = open_foreign_page(profile, server, foreign);
  ASSERT_TRUE(app);

  // One dialog, though the page goes on asking while it is open.
  const std::string title = dialog_title(foreign);
  ASSERT_TRUE(wait_until([&] { return !windows_named(title).empty(); })) << app->output();
  const size_t asked = requests_for(foreign, "/schleife.bin");
  ASSERT_TRUE(wait_until([&] { return requests_for(foreign, "/schleife.bin") >= asked + 4; }))
      << app->output();
  EXPECT_EQ(windows_named(title).size(), 1u);

  // The user cancels it; for 10 s after that, while the page asks again and
  // again, no dialog comes.
  ASSERT_TRUE(answer_dialog(title, "Escape")) << app->output();
  const size_t after_cancel = requests_for(foreign, "/schleife.bin");
  const auto watch_from = std::chrono::steady_clock::now();
  size_t dialogs_seen = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        dialogs_seen += windows_named(title).size();
        return std::chrono::steady_clock::now() - watch_from >= std::chrono::seconds(10) &&
               requests_for(foreign, "/schleife.bin") >= after_cancel + 8;
      },
      kTimeout + std::chrono::seconds(10)))
      << app->output();
  EXPECT_EQ(dialogs_seen, 0u);

  // The user goes to the server's page through the tray and downloads a file
  // there with a click: saved.
  ASSERT_TRUE(click_tray_item("\xF0\x9F\x92\xAC Chat"));
  ASSERT_TRUE(server.wait_for_result("chat", kTimeout).has_value()) << app->output();
  ASSERT_TRUE(click_page_until(*app, server, [&] {
    return requests_for(server, "/files/notizen.bin") > 0;
  })) << app->output();
  std::vector<std::string> finished;
  ASSERT_TRUE(wait_until([&] {
    return !(finished = notifications_titled("Download abgeschlossen", seen)).empty();
  })) << test_bus_text("Notifications").value_or("")
      << app->output();
  EXPECT_EQ(body_of(finished[0]), "notizen.bin");
  EXPECT_EQ(contents(downloads), (std::map<std::string, std::string>{{"notizen.bin", notes}}));
  EXPECT_EQ(notifications(seen).size(), 1u) << "the foreign page's refusals tell nothing";
}

// The server's chat page downloads a file of another host through a hidden
// frame: that needs the user's agreement.
constexpr const char* kServerForeignFile = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>Chat
<iframe style="display:none" src="@FOREIGN@/anderes.bin"></iframe>
<script>report('chat', true);</script>
</body></html>
)HTML";

TEST(DownloadsE2E, ARefusedDownloadOfTheUsersOwnPageIsTold) {
  ASSERT_TRUE(ensure_test_bus_helper());
  TestServer server;
  TestServer foreign("127.0.0.2");
  server.add_page("/", server_with_link(foreign));
  server.add_page("/chat", with(kServerForeignFile, "@FOREIGN@", foreign.origin()));
  foreign.add_page("/foreign", kForeignPage);
  foreign.add_download("/victim.txt", "vom Angreifer", "victim.txt");
  foreign.add_download("/anderes.bin", "anderswo", "anderes.bin");

  Profile profile;
  const fs::path downloads = fs::path(profile.dir()) / "Downloads";
  fs::create_directories(downloads);
  write(downloads / "daneben.txt", "meins\n");
  const auto before = contents(downloads);

  const size_t seen = notifications().size();
  auto app = open_foreign_page(profile, server, foreign);
  ASSERT_TRUE(app);
  const std::string title = dialog_title(foreign);
  ASSERT_TRUE(wait_until([&] { return !windows_named(title).empty(); })) << app->output();

  // While the foreign page's dialog is open, the user goes to the server's
  // page, whose own download would need a dialog too: refused, and told.
  ASSERT_TRUE(click_tray_item("\xF0\x9F\x92\xAC Chat"));
  ASSERT_TRUE(server.wait_for_result("chat", kTimeout).has_value()) << app->output();
  std::vector<std::string> failed;
  ASSERT_TRUE(wait_until([&] {
    return !(failed = notifications_titled("Download fehlgeschlagen", seen)).empty();
  })) << test_bus_text("Notifications").value_or("")
      << app->output();
  EXPECT_EQ(body_of(failed[0]), "anderes.bin von 127.0.0.2:" + std::to_string(foreign.port()) +
                                    ": Ein anderer Download wartet auf Ihre Antwort.");
  EXPECT_EQ(windows_named(title).size(), 1u) << "still the first question only";

  // The user cancels the first: nothing is saved, and that is not told.
  ASSERT_TRUE(answer_dialog(title, "Escape")) << app->output();
  EXPECT_EQ(contents(downloads), before);
  EXPECT_EQ(notifications(seen).size(), 1u) << test_bus_text("Notifications").value_or("");
  EXPECT_TRUE(app->running()) << app->output();
}

/// The number the server last got as `key`, 0 before any.
int reported_number(TestServer& server, const std::string& key) {
  const auto text = server.wait_for_result(key, Millis(0));
  return text ? std::atoi(text->c_str()) : 0;
}

// A foreign page that starts a download of its own host by itself every
// 400 ms, for ever, through a link with a download attribute, and tells the
// user's server (which allows it) how many it started.
constexpr const char* kHangingDownloads = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>Fremd
<script>
  let n = 0;
  setInterval(() => {
    const link = document.createElement('a');
    link.href = '/haengt.bin?n=' + (++n);
    link.download = 'haengt.bin';
    document.body.appendChild(link);
    link.click();
    link.remove();
    fetch('@SERVER@/result/started', { method: 'POST', body: String(n) });
  }, 400);
</script>
</body></html>
)HTML";

TEST(DownloadsE2E, AForeignPagesDownloadsThatNeverAnswerTakeNothingFromTheServersOwn) {
  ASSERT_TRUE(ensure_test_bus_helper());
  TestServer server;
  TestServer foreign("127.0.0.2");
  server.add_page("/", server_with_link(foreign));
  server.add_page("/chat", with(kServerFileLink, "@WATCH@", kPointerWatch));
  const std::string notes = binary_bytes(20 * 1024);
  server.add_download("/files/notizen.bin", notes, "notizen.bin");
  foreign.add_page("/foreign", with(kHangingDownloads, "@SERVER@", server.origin()));
  foreign.add_download("/haengt.bin", "nie", "haengt.bin");
  foreign.hold("/haengt.bin");  // never answered, not even with headers

  Profile profile;
  const fs::path downloads = fs::path(profile.dir()) / "Downloads";
  fs::create_directories(downloads);

  const size_t seen = notifications().size();
  auto app = open_foreign_page(profile, server, foreign);
  ASSERT_TRUE(app);

  // More than 8 started, and the foreign server holds them: the page's
  // place is full, and its further downloads are refused. In the shown
  // window that tells nothing.
  ASSERT_TRUE(foreign.wait_for_held("/haengt.bin", kTimeout)) << app->output();
  ASSERT_TRUE(wait_until([&] { return reported_number(server, "started") >= 10; }))
      << app->output();
  EXPECT_EQ(notifications(seen), std::vector<std::string>{});

  // With the window in the tray, a refusal is told, naming the host (the
  // file's name is not known before the response).
  const std::string from_foreign = "download von 127.0.0.2:" + std::to_string(foreign.port());
  const auto told = [&](const std::string& body, size_t skip) {
    for (const std::string& line : notifications_titled("Download fehlgeschlagen", skip)) {
      if (body_of(line) == body) return true;
    }
    return false;
  };
  ASSERT_TRUE(close_to_tray(*app)) << app->output();
  EXPECT_TRUE(wait_until([&] {
    return told(from_foreign + ": Zu viele Downloads gleichzeitig.", seen);
  })) << test_bus_text("Notifications").value_or("")
      << app->output();

  // The user goes to the server's chat through the tray and downloads a
  // file there with a click: saved at once, the foreign downloads still
  // hanging.
  const size_t before_chat = notifications().size();
  ASSERT_TRUE(click_tray_item("\xF0\x9F\x92\xAC Chat"));
  ASSERT_TRUE(server.wait_for_result("chat", kTimeout).has_value()) << app->output();
  ASSERT_TRUE(click_page_until(*app, server, [&] {
    return requests_for(server, "/files/notizen.bin") > 0;
  })) << app->output();
  std::vector<std::string> finished;
  ASSERT_TRUE(wait_until([&] {
    return !(finished = notifications_titled("Download abgeschlossen", before_chat)).empty();
  })) << test_bus_text("Notifications").value_or("")
      << app->output();
  EXPECT_EQ(body_of(finished[0]), "notizen.bin");
  EXPECT_EQ(contents(downloads), (std::map<std::string, std::string>{{"notizen.bin", notes}}));

  // The hanging downloads are stopped once nothing came for the stall limit
  // (60 s from their start), which the window in the tray tells.
  ASSERT_TRUE(close_to_tray(*app)) << app->output();
  EXPECT_TRUE(wait_until(
      [&] {
        return told(from_foreign + ": Der Server antwortet seit 60 Sekunden nicht.", before_chat);
      },
      std::chrono::seconds(60) + kTimeout))
      << test_bus_text("Notifications").value_or("") << app->output();
  EXPECT_EQ(contents(downloads), (std::map<std::string, std::string>{{"notizen.bin", notes}}));
  EXPECT_TRUE(app->running()) << app->output();
}

// A foreign page that starts a download of its own by itself every 500 ms,
// for ever, under a link over the whole page to a file of another host.
constexpr const char* kAskingPageWithFileLink = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script>@WATCH@</head><body>
<a href="@OTHER@/bericht.pdf" style="position:fixed;inset:0;display:block">Bericht</a>
<script>
  let n = 0;
  setInterval(() => {
    const frame = document.createElement('iframe');
    frame.style.display = 'none';
    frame.src = '/selbst.bin?n=' + (++n);
    document.body.appendChild(frame);
    const frames = document.querySelectorAll('iframe');
    if (frames.length > 4) frames[0].remove();
  }, 500);
</script>
</body></html>
)HTML";

TEST(DownloadsE2E, AfterACancelTheUsersClickOnAFileLinkAsksWhileThePageStaysRefused) {
  ASSERT_TRUE(ensure_test_bus_helper());
  TestServer server;
  TestServer foreign("127.0.0.2");
  TestServer other("127.0.0.3");
  server.add_page("/", server_with_link(foreign));
  foreign.add_page("/foreign", with(with(kAskingPageWithFileLink, "@WATCH@", kPointerWatch),
                                    "@OTHER@", other.origin()));
  foreign.add_download("/selbst.bin", "von selbst", "selbst.bin");
  const std::string report = binary_bytes(30 * 1024);
  other.add_download("/bericht.pdf", report, "bericht.pdf");

  Profile profile;
  const fs::path downloads = fs::path(profile.dir()) / "Downloads";
  fs::create_directories(downloads);

  const size_t seen = notifications().size();
  auto app = open_foreign_page(profile, server, foreign);
  ASSERT_TRUE(app);

  // The page's first download asks; the user cancels.
  const std::string page_title = dialog_title(foreign);
  ASSERT_TRUE(wait_until([&] { return !windows_named(page_title).empty(); })) << app->output();
  ASSERT_TRUE(answer_dialog(page_title, "Escape")) << app->output();

  // The page goes on by itself: no dialog.
  size_t page_dialogs = 0;
  const auto page_asks_again = [&](size_t more) {
    const size_t from = requests_for(foreign, "/selbst.bin");
    return wait_until([&] {
      page_dialogs += windows_named(page_title).size();
      return requests_for(foreign, "/selbst.bin") >= from + more;
    });
  };
  ASSERT_TRUE(page_asks_again(4)) << app->output();
  EXPECT_EQ(page_dialogs, 0u);

  // The user clicks the link to the other host's file: asked, and saved.
  ASSERT_TRUE(click_page_until(*app, foreign, [&] {
    return requests_for(other, "/bericht.pdf") > 0;
  })) << app->output();
  const std::string user_title = dialog_title(other);
  ASSERT_TRUE(wait_until([&] { return !windows_named(user_title).empty(); })) << app->output();
  ASSERT_TRUE(answer_dialog(user_title, "Return")) << app->output();
  std::vector<std::string> finished;
  ASSERT_TRUE(wait_until([&] {
    return !(finished = notifications_titled("Download abgeschlossen", seen)).empty();
  })) << test_bus_text("Notifications").value_or("")
      << app->output();
  EXPECT_EQ(body_of(finished[0]), "bericht.pdf");

  // The page's own downloads are still refused, and none was saved.
  ASSERT_TRUE(page_asks_again(4)) << app->output();
  EXPECT_EQ(page_dialogs, 0u);
  EXPECT_EQ(contents(downloads), (std::map<std::string, std::string>{{"bericht.pdf", report}}));
  EXPECT_EQ(notifications(seen).size(), 1u) << test_bus_text("Notifications").value_or("");
  EXPECT_TRUE(app->running()) << app->output();
}

// The foreign page: at once, by itself, a download of a data: address,
// which has no host of its own; and a link to a file of its own over the
// whole page.
constexpr const char* kForeignPageWithFileLink = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script>@WATCH@</head><body>
<a href="/datei.bin" style="position:fixed;inset:0;display:block">Datei</a>
<script>
  const data = document.createElement('a');
  data.href = 'data:application/octet-stream;base64,dm9tIEFuZ3JlaWZlcg==';
  data.download = 'victim.txt';
  document.body.appendChild(data);
  data.click();
</script>
</body></html>
)HTML";

TEST(DownloadsE2E, ADataDownloadAsksForItsPagesHostAndMinimisingClosesTheDialog) {
  ASSERT_TRUE(ensure_test_bus_helper());
  TestServer server;
  TestServer foreign("127.0.0.2");
  server.add_page("/", server_with_link(foreign));
  foreign.add_page("/foreign", with(kForeignPageWithFileLink, "@WATCH@", kPointerWatch));
  const std::string wanted = binary_bytes(12 * 1024);
  foreign.add_download("/datei.bin", wanted, "datei.bin");

  Profile profile;
  const fs::path downloads = fs::path(profile.dir()) / "Downloads";
  fs::create_directories(downloads);
  write(downloads / "daneben.txt", "meins\n");
  const auto before = contents(downloads);

  const size_t seen = notifications().size();
  auto app = open_foreign_page(profile, server, foreign);
  ASSERT_TRUE(app);
  // The question names the host of the page that asks.
  const std::string title = dialog_title(foreign);
  ASSERT_TRUE(wait_until([&] { return !windows_named(title).empty(); })) << app->output();

  // The user minimises the window: the question goes with it, nothing is
  // saved, and the refusal is told.
  ASSERT_EQ(run_command({"xdotool", "windowminimize", app->window()}).status, 0);
  ASSERT_TRUE(wait_until([&] { return !window_visible(*app); })) << app->output();
  ASSERT_TRUE(wait_until([&] { return windows_named(title).empty(); })) << app->output();
  std::vector<std::string> failed;
  ASSERT_TRUE(wait_until([&] {
    return !(failed = notifications_titled("Download fehlgeschlagen", seen)).empty();
  })) << test_bus_text("Notifications").value_or("")
      << app->output();
  EXPECT_EQ(body_of(failed[0]), "victim.txt von 127.0.0.2:" + std::to_string(foreign.port()) +
                                    ": Das Fenster ist geschlossen oder minimiert; gespeichert "
                                    "wird nur, was Sie im Fenster best\xC3\xA4tigen.");
  EXPECT_EQ(contents(downloads), before);

  // Back through the tray, the user's own click on the page's file link
  // asks, and the file is saved.
  ASSERT_TRUE(click_tray_item("Fenster anzeigen"));
  ASSERT_TRUE(wait_until([&] { return window_visible(*app); })) << app->output();
  EXPECT_EQ(windows_named(title), std::vector<std::string>{}) << "no question waits";
  ASSERT_TRUE(
      click_page_until(*app, foreign, [&] { return requests_for(foreign, "/datei.bin") > 0; }))
      << "the page's last pointer report: "
      << foreign.wait_for_result("pointer", Millis(0)).value_or("none") << "\n"
      << app->output();
  ASSERT_TRUE(wait_until([&] { return !windows_named(title).empty(); })) << app->output();
  ASSERT_TRUE(answer_dialog(title, "Return")) << app->output();
  std::vector<std::string> finished;
  ASSERT_TRUE(wait_until([&] {
    return !(finished = notifications_titled("Download abgeschlossen", seen)).empty();
  })) << test_bus_text("Notifications").value_or("")
      << app->output();
  EXPECT_EQ(body_of(finished[0]), "datei.bin");
  auto expected = before;
  expected["datei.bin"] = wanted;
  EXPECT_EQ(contents(downloads), expected);
}

}  // namespace
}  // namespace lunvor::e2e
