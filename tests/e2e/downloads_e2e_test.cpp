// Downloads end to end, in the real app: a page of the user's own server
// saves files into the download folder without asking, never over a file
// that is there, and only when the whole response arrived; the user learns
// the outcome through desktop notifications. A foreign page, reached by a
// plain link, saves nothing unless the user agrees in the save dialog, which
// comes only while the window is shown, one at a time, and not again from a
// page after the user cancelled one.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

/// Presses `keys` in the dialog titled `title` until the dialog has gone. A
/// press is repeated only while the dialog is still there after it: a key
/// that came before the dialog had the focus did not reach it.
bool answer_dialog(const std::string& title, const std::string& keys) {
  return wait_until([&] {
    const auto dialogs = windows_named(title);
    if (dialogs.empty()) return true;
    if (activate(dialogs.front()) && key(keys)) {
      (void)wait_until([&] { return windows_named(title).empty(); }, Millis(5000));
    }
    return windows_named(title).empty();
  });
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
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>
<a id="link" href="@FOREIGN@/foreign" style="position:fixed;inset:0;display:block">weiter</a>
<script>report('ready', true);</script>
</body></html>
)HTML";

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
  auto geometry = app->geometry();
  if (!geometry) return nullptr;
  // The click is repeated only while the foreign page has not been asked for.
  const bool followed = wait_until([&] {
    if (requests_for(foreign, "/foreign") > 0) return true;
    (void)click(app->window(), geometry->width / 2, geometry->height / 2);
    return foreign.wait_for_request("/foreign", Millis(5000));
  });
  if (!followed) return nullptr;
  return app;
}

TEST(DownloadsE2E, ForeignPageSavesNothingWhenTheUserCancelsTheDialog) {
  ASSERT_TRUE(ensure_test_bus_helper());
  TestServer server;
  TestServer foreign;
  server.add_page("/", with(kServerWithLink, "@FOREIGN@", foreign.origin()));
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
  server.add_page("/", with(kServerWithLink, "@FOREIGN@", foreign.origin()));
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
  server.add_page("/", with(kServerWithLink, "@FOREIGN@", foreign.origin()));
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
                                    ": Das Fenster ist geschlossen; gespeichert wird nur, was "
                                    "Sie im Fenster best\xC3\xA4tigen.");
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
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>
<a id="file" href="/files/notizen.bin" style="position:fixed;inset:0;display:block">Notizen</a>
<script>report('chat', true);</script>
</body></html>
)HTML";

TEST(DownloadsE2E, APageThatKeepsAskingGetsOneDialogAndNoneAfterTheUserCancels) {
  ASSERT_TRUE(ensure_test_bus_helper());
  TestServer server;
  TestServer foreign("127.0.0.2");
  server.add_page("/", with(kServerWithLink, "@FOREIGN@", foreign.origin()));
  server.add_page("/chat", kServerFileLink);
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
  auto geometry = app->geometry();
  ASSERT_TRUE(geometry.has_value());
  ASSERT_TRUE(wait_until([&] {
    if (requests_for(server, "/files/notizen.bin") > 0) return true;
    (void)click(app->window(), geometry->width / 2, geometry->height / 2);
    return server.wait_for_request("/files/notizen.bin", Millis(5000));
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
  server.add_page("/", with(kServerWithLink, "@FOREIGN@", foreign.origin()));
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

}  // namespace
}  // namespace lunvor::e2e
