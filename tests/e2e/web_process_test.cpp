// The window survives its web content, end to end: the test kills the app's
// web content process (found by PID among the app's children) as a crash
// would, and a page that allocates without end meets the memory ceiling. Each
// time the window loads a working page again by itself (the server's page
// with its bridge calls admitted, or the connection page), tells the user
// once, and keeps what it holds natively: trust, the notification stream,
// the tray and a hidden window's state. A page that fails again while its
// reload is under way, or is stopped a third time within 5 minutes, gives way
// to the connection page, which stays until the user connects again; when
// the app itself grows past the ceiling, the window gets a new view.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "e2e.h"
#include "shell/gtk/memory_ceiling_gtk.h"
#include "test_server.h"

namespace lunvor::e2e {
namespace {

using testing::TestServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kStreamPath = "/api/notifications/stream";
constexpr const char* kReloaded = "Die Seite wurde nach einem Fehler neu geladen.";
constexpr const char* kFellBack =
    "Die Seite ist erneut abgestürzt; die Verbindungsseite wird angezeigt.";
// The app's window in which a second death counts as a repeat.
constexpr auto kRepeatWindow = 10s;
// How long a runaway page may take to reach the ceiling and the server's page
// to come back: the page writes some 2.5 GiB first, which on a busy machine
// (two cores shared with six other busy programs) takes over a minute.
constexpr Millis kRunawayTimeout = 5min;
// The ceiling the app gives web content (memory_ceiling_gtk.h), and what the
// test allows above it: a fast-growing page is stopped by the app's watch
// once past 2560 MiB resident, read at intervals while it grows.
constexpr long kCeilingMiB = 2048;
constexpr long kMarginMiB = 1024;

// The server's page: its bridge call is admitted only on a trusted page.
constexpr const char* kServerPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>
<a id="link" href="@FOREIGN@" style="position:fixed;inset:0;display:block">Server</a>
<script>
  // Signs in once (the stream then connects); a reload only calls the bridge.
  const signIn = localStorage.getItem('signed-in') ? Promise.resolve() :
    window.__LUNVOR__.core.invoke('store_tokens', { tokens: { server_url: location.origin,
      access_token: 'server-token', refresh_token: 'r', expires_at_timestamp: 1900000000 } })
      .then(() => localStorage.setItem('signed-in', '1'));
  signIn.then(() => window.__LUNVOR__.core.invoke('is_notification_permission_granted', {}))
    .then((value) => report('ready', { path: location.pathname, value }),
          (error) => report('ready', { path: location.pathname, error }));
</script>
</body></html>
)HTML";

// Pages that allocate without end, each megabyte written so that it is
// really held: one in a single script that never returns to its event loop,
// one in slices that do.
constexpr const char* kHogPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>hog
<script>
  const hoard = [];
  const slice = () => {
    for (let i = 0; i < 64; ++i) hoard.push(new Float64Array(1 << 17).fill(hoard.length));
  };
  const blocking = location.pathname === '/hog-blocking';
  report('hogging', true);
  setTimeout(function grow() {
    if (blocking) for (;;) slice();
    slice();
    setTimeout(grow, 0);
  }, 100);
</script>
</body></html>
)HTML";

// Appended to the server's page: it runs away on every load, but only once
// the page has been ready for longer than the repeat window.
constexpr const char* kLateHog = R"HTML(<script>
  const hoard = [];
  setTimeout(function grow() {
    if (!hoard.length) report('hogging', true);
    for (let i = 0; i < 64; ++i) hoard.push(new Float64Array(1 << 17).fill(hoard.length));
    setTimeout(grow, 0);
  }, 11000);
</script>
)HTML";

// The server's page that launches a game: a program named like the web
// engine's content program that grows past the memory ceiling. The key "n"
// loads the next page, "/next".
constexpr const char* kGamePage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>game
<script>
  window.__LUNVOR__.core.invoke('launch_local_game', { payloadJson: JSON.stringify({
      executable_path: '@GAME@', launch_args: '"@REPORT@" @MIB@', store: 'linux_app' }) })
    .then((value) => report('launch', value), (error) => report('launch', { error }));
  window.addEventListener('keydown', (e) => { if (e.key === 'n') location.href = '/next'; });
</script>
</body></html>
)HTML";
constexpr const char* kNextPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>next
<script>report('next', true);</script>
</body></html>
)HTML";

// The server's page that keeps a large state in the session history of each
// new document (the engine keeps those states in the app's own process, at
// most 64 MiB per document), then loads the next document.
constexpr const char* kHistoryPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>history
<script>
  const n = Number(new URLSearchParams(location.search).get('n') || 0);
  history.pushState({ kept: new Uint8Array(60 << 20).fill(n % 250 + 1) }, '', '?n=' + n + '&kept');
  report('documents', n + 1);
  setTimeout(() => { location.href = '/history?n=' + (n + 1); }, 100);
</script>
</body></html>
)HTML";

/// Kills every web content process of `app` (SIGKILL, as a crash ends it);
/// false when there was none.
bool kill_web_content(pid_t app) {
  auto pids = web_processes(app);
  for (pid_t pid : pids) kill(pid, SIGKILL);
  return !pids.empty();
}

/// How many notifications this session carried exactly this body.
int notifications_in_session(const std::string& body) {
  std::istringstream in(test_bus_text("Notifications").value_or(""));
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"body\":\"" + body + "\"") != std::string::npos) ++count;
  }
  return count;
}

/// A successful call on the server's page "/".
constexpr const char* kAdmitted = R"({"path":"/","value":true})";

class WebProcessE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ensure_test_bus_helper());
    m_reloaded_before = notifications_in_session(kReloaded);
    m_fell_back_before = notifications_in_session(kFellBack);
    serve_server_pages("/hog-blocking");
    foreign.add_page("/hog-blocking", kHogPage);
    foreign.add_page("/hog-slices", kHogPage);
    stream = server.add_event_stream(kStreamPath);
  }

  /// The server's pages, whose link leads to the foreign page at `hog`.
  void serve_server_pages(const std::string& hog) {
    const std::string page = with(kServerPage, "@FOREIGN@", foreign.origin() + hog);
    server.add_page("/", page);
    server.add_page("/chat", page);
  }

  /// Starts the app and confirms the test server on the connection page.
  void start_on_server(const Profile& with_profile) {
    app = App::start(with_profile);
    ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
    ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
    ASSERT_TRUE(connect_to(*app, server.origin()));
    ASSERT_EQ(server.wait_for_result("ready", kTimeout), std::optional<std::string>(kAdmitted))
        << app->output();
  }

  /// Kills the web content and waits for the server's page to answer again;
  /// returns when its admitted call was seen.
  std::optional<std::string> kill_and_wait_for_server_page() {
    server.clear();
    if (!kill_web_content(app->pid())) return std::nullopt;
    return server.wait_for_result("ready", kTimeout);
  }

  /// How many notifications of this test carried exactly this body.
  int notifications_with(const std::string& body) const {
    return notifications_in_session(body) - (body == kReloaded   ? m_reloaded_before
                                             : body == kFellBack ? m_fell_back_before
                                                                 : 0);
  }

  TestServer server;
  TestServer foreign;
  std::shared_ptr<testing::EventStream> stream;
  Profile profile;
  std::unique_ptr<App> app;

 private:
  int m_reloaded_before = 0;
  int m_fell_back_before = 0;
};

TEST_F(WebProcessE2E, KilledWhileItsReloadIsUnderWayThePageGivesWayToTheConnectionPage) {
  start_on_server(profile);
  ASSERT_TRUE(stream->wait_for_connections(1, kTimeout)) << app->output();

  // A death: the window loads the page it showed again, which the server
  // holds. The second death comes while the recovery's load is under way, a
  // repeat however late it comes: no loop on the page, the connection page
  // instead.
  server.hold("/");
  server.clear();
  ASSERT_TRUE(kill_web_content(app->pid()));
  ASSERT_TRUE(server.wait_for_held("/", kTimeout)) << app->output();
  EXPECT_TRUE(wait_until([&] { return notifications_with(kReloaded) == 1; })) << app->output();
  ASSERT_TRUE(kill_web_content(app->pid()));
  EXPECT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  EXPECT_TRUE(wait_until([&] { return notifications_with(kFellBack) == 1; })) << app->output();
  server.release("/");  // answers a load the window has left
  EXPECT_FALSE(server.wait_for_result("ready", 0ms).has_value()) << "the page was loaded again";
  EXPECT_EQ(notifications_with(kReloaded), 1);

  // Native state stayed: the stream is connected (it renews its request by
  // its own time limit, a minute, so on a busy machine there may be several),
  // the app runs.
  EXPECT_TRUE(wait_until([&] { return stream->connected() == 1; })) << app->output();
  EXPECT_TRUE(app->running()) << app->output();

  // The user connects again: the server's page loads and works.
  ASSERT_TRUE(connect_to(*app, server.origin()));
  EXPECT_EQ(server.wait_for_result("ready", kTimeout), std::optional<std::string>(kAdmitted))
      << app->output();
}

TEST_F(WebProcessE2E, APageStoppedThreeTimesSettlesOnTheConnectionPageUntilTheUserConnects) {
  // The server's page runs away on every load, well after it: once ready,
  // it waits longer than the repeat window, then allocates until the memory
  // watch stops it (the connection page answers a stop within 10 s of a
  // recovery anyway). Each stop is one kill told twice, by the watch and by
  // the view: it counts once, so the first two stops bring the page back and
  // the third settles.
  std::string page = with(kServerPage, "@FOREIGN@", foreign.origin() + "/hog-slices");
  page.insert(page.rfind("</body>"), kLateHog);
  server.add_page("/", page);
  start_on_server(profile);
  ASSERT_TRUE(stream->wait_for_connections(1, kTimeout)) << app->output();

  for (int stop = 1; stop <= 3; ++stop) {
    SCOPED_TRACE(stop);
    server.clear();
    ASSERT_TRUE(server.wait_for_result("hogging", kRunawayTimeout).has_value()) << app->output();
    if (stop < 3) {
      ASSERT_EQ(server.wait_for_result("ready", kRunawayTimeout),
                std::optional<std::string>(kAdmitted))
          << app->output();
      EXPECT_TRUE(wait_until([&] { return notifications_with(kReloaded) == stop; }))
          << app->output();
    }
  }
  EXPECT_TRUE(wait_for_page_text(*app, "Verbinden", kRunawayTimeout).has_value())
      << app->output();
  EXPECT_TRUE(wait_until([&] { return notifications_with(kFellBack) == 1; })) << app->output();
  EXPECT_NE(app->output().find("stopped at"), std::string::npos)
      << "the watch did not stop the page\n"
      << app->output();

  // Nothing loads by itself for a minute: the server sees no request but the
  // notification stream's (which reconnects by its own rules).
  server.clear();
  std::this_thread::sleep_for(1min);
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.path, kStreamPath) << request.method << " " << request.target;
  }
  EXPECT_EQ(notifications_with(kReloaded), 2);
  EXPECT_EQ(notifications_with(kFellBack), 1);

  // The user connects again: the server's page loads and works.
  ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  ASSERT_TRUE(connect_to(*app, server.origin()));
  EXPECT_EQ(server.wait_for_result("ready", kTimeout), std::optional<std::string>(kAdmitted))
      << app->output();
  EXPECT_TRUE(app->running()) << app->output();
}

TEST_F(WebProcessE2E, WithNothingConfirmedTheConnectionPageComesBack) {
  app = App::start(profile);
  ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
  ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  const auto before = web_processes(app->pid());
  ASSERT_TRUE(kill_web_content(app->pid()));

  // A new web content process shows the connection page, which works: it
  // confirms a server and the server's page may call the bridge.
  EXPECT_TRUE(wait_until([&] {
    auto now = web_processes(app->pid());
    return !now.empty() && std::ranges::none_of(now, [&](pid_t pid) {
      return std::ranges::find(before, pid) != before.end();
    });
  })) << app->output();
  ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  ASSERT_TRUE(connect_to(*app, server.origin()));
  EXPECT_EQ(server.wait_for_result("ready", kTimeout), std::optional<std::string>(kAdmitted))
      << app->output();
  EXPECT_TRUE(wait_until([&] { return notifications_with(kReloaded) == 1; })) << app->output();
}

TEST_F(WebProcessE2E, HiddenWindowRecoversHiddenAndTheTrayStillWorks) {
  start_on_server(profile);
  ASSERT_TRUE(close_window(*app));
  ASSERT_TRUE(wait_until([&] { return !window_visible(*app); })) << app->output();

  EXPECT_EQ(kill_and_wait_for_server_page(), std::optional<std::string>(kAdmitted))
      << app->output();
  EXPECT_FALSE(window_visible(*app)) << "the recovery showed the hidden window";

  // The tray's "💬 Chat" reaches the recovered page: it navigates and shows.
  server.clear();
  ASSERT_TRUE(click_tray_item("💬 Chat"));
  EXPECT_EQ(server.wait_for_result("ready", kTimeout),
            std::optional<std::string>(R"({"path":"/chat","value":true})"))
      << app->output();
  EXPECT_TRUE(wait_until([&] { return window_visible(*app); })) << app->output();
}

TEST_F(WebProcessE2E, RunawayPagesAreStoppedAtTheCeilingAndTheServerPageComesBack) {
  for (const char* hog : {"/hog-blocking", "/hog-slices"}) {
    SCOPED_TRACE(hog);
    const int reloaded_before = notifications_with(kReloaded);
    serve_server_pages(hog);
    server.clear();
    Profile own_profile;
    start_on_server(own_profile);
    server.clear();

    // A link on the server's page leads to a foreign page that allocates.
    auto geometry = app->geometry();
    ASSERT_TRUE(geometry.has_value());
    ASSERT_TRUE(click(app->window(), geometry->width / 2, geometry->height / 2));
    ASSERT_TRUE(foreign.wait_for_result("hogging", kTimeout).has_value()) << app->output();

    // Until the server's page answers again: the largest resident size seen
    // of any web content process, and of the app itself.
    long web_peak_kib = 0, app_peak_kib = 0;
    std::optional<std::string> ready;
    const auto deadline = Clock::now() + kRunawayTimeout;
    while (!ready && Clock::now() < deadline) {
      for (pid_t pid : web_processes(app->pid())) {
        web_peak_kib = std::max(web_peak_kib, proc_number(pid, "status", "VmRSS:"));
      }
      app_peak_kib = std::max(app_peak_kib, proc_number(app->pid(), "status", "VmRSS:"));
      ready = server.wait_for_result("ready", 20ms);
    }
    std::printf("%s: peak resident size: web content %ld MiB, app %ld MiB\n", hog,
                web_peak_kib / 1024, app_peak_kib / 1024);
    // The foreign page is not loaded again: the confirmed server's page is.
    EXPECT_EQ(ready, std::optional<std::string>(kAdmitted)) << app->output();
    EXPECT_GT(web_peak_kib / 1024, kCeilingMiB / 2) << "the page did not allocate much";
    EXPECT_LT(web_peak_kib / 1024, kCeilingMiB + kMarginMiB);
    EXPECT_TRUE(wait_until([&] { return notifications_with(kReloaded) == reloaded_before + 1; }))
        << app->output();
    EXPECT_TRUE(app->running()) << app->output();
    app.reset();
  }
}

// Runs only once the memory watch tells the window of this process passing
// the ceiling.
TEST_F(WebProcessE2E, TheAppPastItsCeilingGetsANewViewOnTheServerPageAndShrinks) {
  using shell::gtk::kWebResidentCeilingMiB;
  server.add_page("/", with(kServerPage, "@FOREIGN@", "/history"));
  server.add_page("/history", kHistoryPage);
  start_on_server(profile);
  const long start_kib = proc_number(app->pid(), "status", "VmRSS:");
  server.clear();

  // A click on the server's page starts the documents that grow the app.
  auto geometry = app->geometry();
  ASSERT_TRUE(geometry.has_value());
  ASSERT_TRUE(click(app->window(), geometry->width / 2, geometry->height / 2));
  ASSERT_TRUE(server.wait_for_result("documents", kTimeout).has_value()) << app->output();

  // Until the server's page answers again, in a new view: the app's largest
  // resident size. Well past the ceiling the documents stop growing it (a
  // calm page takes their place), so a window that is never given a new
  // view does not take the machine's memory.
  long peak_kib = 0;
  bool grown = false;
  std::optional<std::string> ready;
  // Each document's state crosses to the app and is kept there: on a busy
  // machine that grows the app by only some 5 MiB/s.
  const auto deadline = Clock::now() + 3 * kRunawayTimeout;
  while (!ready && Clock::now() < deadline) {
    peak_kib = std::max(peak_kib, proc_number(app->pid(), "status", "VmRSS:"));
    if (!grown && peak_kib / 1024 > static_cast<long>(kWebResidentCeilingMiB) + kMarginMiB / 2) {
      grown = true;
      server.add_page("/history", kNextPage);
    }
    ready = server.wait_for_result("ready", 100ms);
  }
  const auto documents = server.wait_for_result("documents", 0ms);
  std::printf("app: %ld MiB at the start, peak %ld MiB, %s documents\n", start_kib / 1024,
              peak_kib / 1024, documents.value_or("?").c_str());
  // The test samples the app's size now and then and may miss its top; the
  // watch's own word says it passed the ceiling.
  EXPECT_GT(peak_kib / 1024, static_cast<long>(kWebResidentCeilingMiB) / 2)
      << "the app did not grow";
  EXPECT_NE(app->output().find("this process holds more than its ceiling"), std::string::npos)
      << app->output();
  ASSERT_EQ(ready, std::optional<std::string>(kAdmitted)) << app->output();
  EXPECT_TRUE(wait_until([&] { return notifications_with(kReloaded) == 1; })) << app->output();

  // The old session history went with the old view: the app gives its
  // memory back.
  EXPECT_TRUE(wait_until(
      [&] {
        return proc_number(app->pid(), "status", "VmRSS:") / 1024 <
               static_cast<long>(kWebResidentCeilingMiB) / 2;
      },
      kRunawayTimeout))
      << "the app still holds " << proc_number(app->pid(), "status", "VmRSS:") / 1024 << " MiB\n"
      << app->output();
  EXPECT_TRUE(app->running()) << app->output();
}

TEST_F(WebProcessE2E, ALaunchedGameNamedLikeTheWebEngineIsLeftRunningPastTheCeiling) {
  using shell::gtk::kWatchIntervalSeconds;
  using shell::gtk::kWebResidentCeilingMiB;
  const std::string report = profile.dir() + "/game-report.txt";
  std::string page = with(kGamePage, "@GAME@", LUNVOR_MEMORY_GAME);
  page = with(page, "@REPORT@", report);
  server.add_page("/", with(page, "@MIB@", std::to_string(kWebResidentCeilingMiB + 128)));
  server.add_page("/next", kNextPage);
  app = App::start(profile);
  ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
  ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  ASSERT_TRUE(connect_to(*app, server.origin()));
  auto launch = server.wait_for_result("launch", kTimeout);
  ASSERT_TRUE(launch.has_value()) << app->output();
  ASSERT_NE(launch->find(R"(\"method\":\"executable\")"), std::string::npos) << *launch;

  // The game has touched its memory: "<pid> <resident KiB>". Writing some
  // 2.6 GiB takes over a minute on a busy machine, as for the runaway pages.
  ASSERT_TRUE(wait_until([&] { return !file_text(report).empty(); }, kRunawayTimeout))
      << "the game did not report that it had touched its memory\n"
      << app->output();
  pid_t game = 0;
  long reported_kib = 0;
  std::istringstream(file_text(report)) >> game >> reported_kib;
  ASSERT_GT(game, 0);
  struct EndGame {
    pid_t pid;
    ~EndGame() { kill(pid, SIGKILL); }
  } end_game{game};
  EXPECT_GT(reported_kib / 1024, static_cast<long>(kWebResidentCeilingMiB));
  const std::vector<pid_t> children = children_by_parent()[app->pid()];
  EXPECT_NE(std::ranges::find(children, game), children.end()) << "not the app's own child";

  // A page load has the watch find the app's web content processes again,
  // among the app's children; several of its looks later, the game still
  // runs with its memory.
  ASSERT_TRUE(wait_until([&] {
    return server.wait_for_result("next", 0ms) ||
           (activate(app->window()) && key("n") && server.wait_for_result("next", 2000ms));
  })) << app->output();
  std::this_thread::sleep_for(std::chrono::seconds(3 * kWatchIntervalSeconds));
  EXPECT_GT(proc_number(game, "status", "VmRSS:") / 1024, static_cast<long>(kWebResidentCeilingMiB))
      << "the game was stopped\n"
      << app->output();
  EXPECT_TRUE(app->running()) << app->output();
}

}  // namespace
}  // namespace lunvor::e2e
