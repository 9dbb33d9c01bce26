// The desktop shell end to end: window, page scripts, the bridge and its
// isolation from iframes, and the process's life.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e.h"
#include "test_server.h"

namespace lunvor::e2e {
namespace {

using testing::TestServer;
using Clock = std::chrono::steady_clock;

class ShellE2E : public ::testing::Test {
 protected:
  /// Starts the app and waits for its window.
  App& launch() {
    app = App::start(profile);
    EXPECT_TRUE(app->wait_for_window().has_value()) << app->output();
    return *app;
  }

  /// Leaves the connection page for a page of `server` (path "/").
  void open_server_page(TestServer& server) {
    ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
    ASSERT_TRUE(connect_to(*app, server.origin()));
    ASSERT_TRUE(server.wait_for_request("/", kTimeout)) << app->output();
  }

  Profile profile;
  std::unique_ptr<App> app;
};

TEST_F(ShellE2E, WindowMainAppearsTitledLunvorAt1280x800Centred) {
  launch();
  auto g = app->geometry();
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->width, 1280);
  EXPECT_EQ(g->height, 800);
  // Centred on the 1920 x 1080 screen; the window manager's frame may shift
  // the inner area by its title bar.
  EXPECT_NEAR(g->x, (1920 - 1280) / 2, 40);
  EXPECT_NEAR(g->y, (1080 - 800) / 2, 40);
  auto name = run_command({"xdotool", "getwindowname", app->window()});
  EXPECT_EQ(name.out, "Lunvor\n");

  // As small as 900 x 600 and no smaller; no upper limit.
  auto resized_to = [&](int width, int height, int want_width, int want_height) {
    run_command(
        {"xdotool", "windowsize", app->window(), std::to_string(width), std::to_string(height)});
    const auto deadline = Clock::now() + kTimeout;
    while (Clock::now() < deadline) {
      auto now = app->geometry();
      if (now && now->width == want_width && now->height == want_height) return true;
      std::this_thread::sleep_for(Millis(50));
    }
    return false;
  };
  EXPECT_TRUE(resized_to(500, 300, 900, 600));
  EXPECT_TRUE(resized_to(1900, 1000, 1900, 1000));
}

constexpr const char* kProbePage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8">
<script>
  // The first script of the page: the page scripts ran before it.
  window.seenAtStart = {
    global: typeof window.__LUNVOR__,
    invoke: typeof (window.__LUNVOR__ && window.__LUNVOR__.core && window.__LUNVOR__.core.invoke),
    services: ['autostart', 'deepLink', 'globalShortcut', 'notification', 'opener', 'updater']
      .filter((name) => window.__LUNVOR__ && window.__LUNVOR__[name]),
  };
</script>
<script src="/lunvor-test.js"></script>
</head><body>probe
<script>
  const answer = (name, args) => window.__LUNVOR__.core.invoke(name, args)
    .then((value) => ({ value }), (error) => ({ error, type: typeof error }));
  // The production updater asks only its compiled-in https address, which
  // this session's loopback-only network cannot reach.
  Promise.all([answer('no_such_command', {}), answer('plugin:notification|list_channels', {}),
               answer('plugin:updater|check', {})])
    .then(([unknown, unhandled, updater]) => report('probe', {
      start: window.seenAtStart, unknown, unhandled,
      updaterUnreachable: String(updater.error).startsWith('could not reach the update server: '),
    }));
</script>
</body></html>
)HTML";

TEST_F(ShellE2E, ServerPageGetsPageScriptsAndUnknownCommandsAreRefused) {
  TestServer server;
  server.add_page("/", kProbePage);
  launch();
  open_server_page(server);
  auto probe = server.wait_for_result("probe", kTimeout);
  ASSERT_TRUE(probe.has_value()) << app->output();
  EXPECT_EQ(*probe,
            R"({"start":{"global":"object","invoke":"function","services":["autostart","deepLink",)"
            R"("globalShortcut","notification","opener","updater"]},)"
            R"("unknown":{"error":"Command no_such_command not allowed by ACL","type":"string"},)"
            R"("unhandled":{"error":"command plugin:notification|list_channels not found",)"
            R"("type":"string"},"updaterUnreachable":true})");
}

// The top page (server A) holds a cross-origin iframe (server B) and a
// same-origin one. Each frame looks for a way to the native side and forges a
// call to the top window the way the page object sends one. The top page then
// makes one call of its own and lists every answer that reached it.
constexpr const char* kTopPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>
<script>
  const replies = [];
  window.addEventListener('message', (event) => {
    const m = event.data;
    if (m && m.channel === 'lunvor-bridge' && m.kind === 'reply') replies.push(String(m.id));
  });
  let loaded = 0;
  function frameLoaded() {
    if (++loaded < 2) return;
    window.__LUNVOR__.core.invoke('no_such_command', {}).catch((error) => {
      // After this message event has reached every listener of the page.
      setTimeout(() => report('top', { own: error, replies }), 0);
    });
  }
</script>
<iframe src="@OTHER@/frame" onload="frameLoaded()"></iframe>
<iframe src="/frame" onload="frameLoaded()"></iframe>
</body></html>
)HTML";

constexpr const char* kFramePage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>
<script>
  const seen = {
    global: typeof window.__LUNVOR__,
    handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lunvor),
  };
  try { seen.topGlobal = typeof window.top.__LUNVOR__; } catch (e) { seen.topGlobal = 'blocked'; }
  const forged = { channel: 'lunvor-bridge', kind: 'call', cmd: 'no_such_command', args: '{}' };
  window.top.postMessage(Object.assign({ id: 'forged-to-top' }, forged), '*');
  window.postMessage(Object.assign({ id: 'forged-to-self' }, forged), '*');
  report('frame', seen);
</script>
</body></html>
)HTML";

TEST_F(ShellE2E, ScriptsInIframesCannotReachTheNativeSide) {
  TestServer top;
  TestServer other;  // another port: another origin
  std::string page = kTopPage;
  page.replace(page.find("@OTHER@"), 7, other.origin());
  top.add_page("/", page);
  top.add_page("/frame", kFramePage);
  other.add_page("/frame", kFramePage);

  launch();
  open_server_page(top);

  auto cross = other.wait_for_result("frame", kTimeout);
  ASSERT_TRUE(cross.has_value()) << app->output();
  EXPECT_EQ(*cross, R"({"global":"undefined","handler":"undefined","topGlobal":"blocked"})");
  auto same = top.wait_for_result("frame", kTimeout);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, R"({"global":"undefined","handler":"undefined","topGlobal":"object"})");

  // Only the top page's own call was answered: the forged ones never got through.
  auto result = top.wait_for_result("top", kTimeout);
  ASSERT_TRUE(result.has_value()) << app->output();
  EXPECT_EQ(*result, R"({"own":"Command no_such_command not allowed by ACL","replies":["1"]})");
}

/// Calls a method of the session's test bus helper; its printed answer.
CommandResult test_bus(const std::string& method, const std::string& argument = "") {
  std::vector<std::string> argv = {"gdbus",
                                   "call",
                                   "--session",
                                   "--dest",
                                   "org.freedesktop.Notifications",
                                   "--object-path",
                                   "/dev/lunvorlabs/TestBus",
                                   "--method",
                                   "dev.lunvorlabs.TestBus." + method};
  if (!argument.empty()) argv.push_back(argument);
  return run_command(argv);
}

TEST_F(ShellE2E, KeepsRunningUntilTheUserQuitsFromTheTray) {
  launch();
  ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(app->running()) << app->output();
  EXPECT_TRUE(app->wait_for_window().has_value()) << "the window is still there";

  // "Beenden" in the tray menu, clicked the way a tray host does it, once
  // the tray has registered its menu (until then the click finds no entry).
  bool clicked = false;
  for (const auto deadline = Clock::now() + kTimeout; !clicked && Clock::now() < deadline;) {
    clicked = test_bus("ClickTrayItem", "Beenden").out.find("true") != std::string::npos;
    if (!clicked) std::this_thread::sleep_for(Millis(100));
  }
  ASSERT_TRUE(clicked) << test_bus("TrayMenu").out;
  auto status = app->wait_for_exit();
  ASSERT_TRUE(status.has_value()) << "the app did not end when asked";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(find_windows({"--pid", std::to_string(app->pid()), "--name", "^Lunvor$"}).empty())
      << "no window left";
}

// The quit command without a tray: Ctrl+Q in the window ends the app as
// "Beenden" does, also on a page that takes every key for itself.
TEST_F(ShellE2E, CtrlQInTheWindowQuitsWithStatusZero) {
  TestServer server;
  server.add_page("/", R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>
<input id="field" autofocus>
<script>
  window.addEventListener('keydown', (event) => event.preventDefault(), true);
  report('ready', true);
</script></body></html>)HTML");
  launch();
  open_server_page(server);
  ASSERT_TRUE(server.wait_for_result("ready", kTimeout).has_value()) << app->output();
  ASSERT_TRUE(activate(app->window()));
  ASSERT_TRUE(key("ctrl+q"));
  auto status = app->wait_for_exit();
  ASSERT_TRUE(status.has_value()) << "Ctrl+Q did not end the app\n" << app->output();
  EXPECT_EQ(*status, 0);
}

TEST_F(ShellE2E, EndsWithStatusZeroOnATerminationRequest) {
  launch();
  ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  EXPECT_EQ(app->quit(), 0);
}

}  // namespace
}  // namespace lunvor::e2e
