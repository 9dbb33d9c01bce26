// The bridge commands end to end: a page on the loopback test server calls
// all ten through the page object of the real app; what they do is observed
// where a user's desktop would see it (the notification server, the network,
// the default browser, the notification stream), and a click on a
// notification brings the hidden window back.

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "desktop_session.h"
#include "e2e.h"
#include "test_server.h"

namespace lunvor::e2e {
namespace {

using testing::TestServer;

constexpr const char* kCommandsPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>commands
<script>
  const call = (name, args) => window.__LUNVOR__.core.invoke(name, args)
    .then((value) => ({ value }), (error) => ({ error }));
  (async () => {
    const out = {};
    out.origin = await call('set_server_origin', { origin: ' ' + location.origin + ' ' });
    out.tokens = await call('store_tokens', { tokens: { server_url: location.origin + '\n',
      access_token: 'e2e-token', refresh_token: 'r', expires_at_timestamp: -1 } });
    out.tokensFtp = await call('store_tokens', { tokens: { server_url: 'ftp://x.invalid',
      access_token: 'a', refresh_token: 'r', expires_at_timestamp: 0 } });
    out.keepAlive = await call('set_background_keep_alive', { active: true, reason: 'e2e' });
    out.keepAliveNoReason = await call('set_background_keep_alive', { active: false });
    out.granted = await call('is_notification_permission_granted', {});
    out.request = await call('request_notification_permission', {});
    out.notify = await call('show_notification', { title: 'Neue Nachricht', body: 'Hallo aus dem Test' });
    out.notifyNoBody = await call('show_notification', { title: 'Ohne Text', body: null });
    out.wol = await call('send_wol_packet', { mac: 'DEFAULT' });
    out.wolBad = await call('send_wol_packet', { mac: 'MAC 00:11:22:33:44:55' });
    out.open = await call('open_in_browser', { url: ' https://example.invalid/seite?x=1 ' });
    out.openMailto = await call('open_in_browser', { url: 'mailto:someone@example.invalid' });
    const scan = await call('scan_local_games', {});
    out.scan = { type: typeof scan.value, ok: scan.value && JSON.parse(scan.value).ok };
    out.scanBad = await call('scan_local_games', { customPaths: ['/games', 1] });
    const launch = await call('launch_local_game', { payloadJson: 'nope' });
    out.launch = String(launch.error).startsWith('Invalid launch payload: ');
    report('answers', out);
  })();
</script>
</body></html>
)HTML";

TEST(BridgeE2E, AllTenCommandsFromALoopbackPage) {
  ASSERT_TRUE(ensure_test_bus_helper());
  TestServer server;
  server.add_page("/", kCommandsPage);
  auto stream = server.add_event_stream("/api/notifications/stream");
  Profile profile;
  std::string opened_file = install_recording_browser(profile);
  WolListener wol;
  ASSERT_TRUE(wol.ok()) << "cannot listen on UDP port 9 inside the session's network";

  auto app = App::start(profile);
  ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
  ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  ASSERT_TRUE(connect_to(*app, server.origin()));

  auto answers = server.wait_for_result("answers", kTimeout);
  ASSERT_TRUE(answers.has_value()) << app->output();
  EXPECT_EQ(*answers,
            R"({"origin":{"value":null},"tokens":{"value":null},)"
            R"("tokensFtp":{"error":"Unsupported URL scheme: ftp"},)"
            R"("keepAlive":{"value":null},)"
            R"("keepAliveNoReason":{"error":"invalid args `reason` for command )"
            R"(`set_background_keep_alive`: missing field `reason`"},)"
            R"("granted":{"value":true},"request":{"value":"granted"},)"
            R"("notify":{"value":null},"notifyNoBody":{"value":null},)"
            R"("wol":{"value":"Magic Packet sent successfully"},)"
            R"("wolBad":{"error":"Ungültige MAC-Adresse"},)"
            R"("open":{"value":null},"openMailto":{"error":"Unsupported URL scheme: mailto"},)"
            R"("scan":{"type":"string","ok":true},)"
            R"("scanBad":{"error":"invalid args `customPaths` for command `scan_local_games`: )"
            R"(invalid type: integer `1`, expected a string"},"launch":true})");

  // The notifications reached the session's notification server.
  auto shown = test_bus_text("Notifications");
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(*shown,
            "{\"id\":1,\"app_name\":\"Lunvor\",\"summary\":\"Neue Nachricht\","
            "\"body\":\"Hallo aus dem Test\",\"actions\":[\"default\",\"Open\"]}\n"
            "{\"id\":2,\"app_name\":\"Lunvor\",\"summary\":\"Ohne Text\",\"body\":\"\","
            "\"actions\":[\"default\",\"Open\"]}\n");

  // One magic packet for the broadcast MAC, inside the session's own network.
  auto packet = wol.receive();
  ASSERT_TRUE(packet.has_value()) << app->output();
  EXPECT_EQ(*packet, std::vector<uint8_t>(102, 0xFF));

  // The trimmed URL went to the default browser.
  EXPECT_TRUE(wait_until([&] {
    return file_text(opened_file) == "https://example.invalid/seite?x=1\n";
  })) << app->output();

  // The stored token reached the notification stream for this origin.
  ASSERT_TRUE(stream->wait_for_connections(1, kTimeout)) << app->output();
  auto requests = stream->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().headers["authorization"], "Bearer e2e-token");
}

// Links that would open a new browsing context, on the server's page: one
// with target "_blank" (left third), plain ones clicked with Ctrl (middle)
// and with Shift held (right third). On a key press the page reports that it
// still shows.
constexpr const char* kLinksPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script>
<style>a { position: fixed; top: 0; bottom: 0; width: 33.3%; }</style></head><body>
<a href="https://example.invalid/blank" target="_blank" style="left:0">blank</a>
<a href="https://example.invalid/strg" style="left:33.3%">strg</a>
<a href="https://example.invalid/umschalt" style="left:66.6%">umschalt</a>
<script>
  report('ready', true);
  window.addEventListener('keydown', () => report('shown', location.pathname), { once: true });
</script>
</body></html>
)HTML";

TEST(BridgeE2E, LinksForANewBrowsingContextGoToTheDefaultBrowser) {
  TestServer server;
  server.add_page("/", kLinksPage);
  Profile profile;
  const std::string opened_file = install_recording_browser(profile);
  auto app = App::start(profile);
  ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
  ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  ASSERT_TRUE(connect_to(*app, server.origin()));
  ASSERT_TRUE(server.wait_for_result("ready", kTimeout).has_value()) << app->output();

  auto geometry = app->geometry();
  ASSERT_TRUE(geometry.has_value());
  const int y = geometry->height / 2;
  std::string expected;
  for (auto [x, held, url] :
       {std::tuple{geometry->width / 6, "", "https://example.invalid/blank"},
        std::tuple{geometry->width / 2, "ctrl", "https://example.invalid/strg"},
        std::tuple{geometry->width * 5 / 6, "shift", "https://example.invalid/umschalt"}}) {
    SCOPED_TRACE(url);
    ASSERT_TRUE(click(app->window(), x, y, held));
    expected += std::string(url) + "\n";
    EXPECT_TRUE(wait_until([&] { return file_text(opened_file) == expected; }))
        << file_text(opened_file) << app->output();
  }
  // None of them loaded in the window.
  ASSERT_TRUE(key("x"));
  EXPECT_EQ(server.wait_for_result("shown", kTimeout), std::optional<std::string>(R"("/")"))
      << app->output();
}

// The page interfaces of the services: revealItemInDir reaches the session's
// file manager with the file's URI, and every function the page scripts offer
// gets an answer of its own command rather than "not found".
constexpr const char* kServicesPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>services
<script>
  const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));
  (async () => {
    const lunvor = window.__LUNVOR__;
    const file = FILE_PATH;
    const out = {};
    out.reveal = await settle(lunvor.opener.revealItemInDir(file));
    out.revealRelative = await settle(lunvor.opener.revealItemInDir('Bericht.txt'));
    out.revealMissing = await settle(lunvor.opener.revealItemInDir(file + '.fehlt'));
    // Every function of every service interface, called once; the updater's
    // commands answer only in a build that carries an updater.
    const calls = {
      autostart: { enable: [], disable: [], isEnabled: [] },
      deepLink: { getCurrent: [], register: ['lunvor'], unregister: ['lunvor'], isRegistered: ['lunvor'] },
      globalShortcut: { register: ['Ctrl+L'], unregister: ['Ctrl+L'], unregisterAll: [], isRegistered: ['Ctrl+L'] },
      notification: { isPermissionGranted: [], requestPermission: [], permissionState: [],
                      sendNotification: [{ title: 'T', body: 'B' }] },
      opener: { openUrl: ['ftp://example.invalid/'], revealItemInDir: ['relativ'] },
    };
    const notFound = [];
    const offered = [];
    for (const service of Object.keys(lunvor).filter((key) => key !== 'core' && key !== 'invoke')) {
      for (const name of Object.keys(lunvor[service])) {
        offered.push(service + '.' + name);
        if (service === 'updater') continue;
        const args = calls[service] && calls[service][name];
        const answer = await settle(lunvor[service][name](...(args || [])));
        if (!args || / not found$/.test(String(answer.error))) notFound.push(service + '.' + name);
      }
    }
    out.offered = offered.length;
    out.notFound = notFound;
    report('services', out);
  })();
</script>
</body></html>
)HTML";

TEST(BridgeE2E, RevealItemInDirReachesTheFileManager) {
  ASSERT_TRUE(ensure_test_bus_helper());
  std::string dir_template =
      (std::filesystem::temp_directory_path() / "lunvor-reveal-XXXXXX").string();
  ASSERT_NE(g_mkdtemp(dir_template.data()), nullptr);
  const std::filesystem::path dir = dir_template;
  const std::string file = (dir / "Mein Bericht.txt").string();
  std::ofstream(file) << "Inhalt";
  char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  ASSERT_NE(uri, nullptr);
  const std::string file_uri = uri;
  g_free(uri);

  TestServer server;
  // The temporary path holds no quote or backslash, so it is a plain JS string.
  std::string page = kServicesPage;
  page.replace(page.find("FILE_PATH"), 9, "'" + file + "'");
  server.add_page("/", page);
  Profile profile;
  auto app = App::start(profile);
  ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
  ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  ASSERT_TRUE(connect_to(*app, server.origin()));

  auto answers = server.wait_for_result("services", kTimeout);
  ASSERT_TRUE(answers.has_value()) << app->output();
  EXPECT_EQ(*answers, R"({"reveal":{"value":null},)"
                      R"("revealRelative":{"error":"Path is not absolute: Bericht.txt"},)"
                      R"("revealMissing":{"error":"Path does not exist: )" +
                          file +
                          R"(.fehlt"},)"
                          R"("offered":21,"notFound":[]})");
  std::string shown;
  EXPECT_TRUE(wait_until([&] {
    return (shown = test_bus_text("ShownItems").value_or("")) == file_uri + "\n";
  })) << shown
      << app->output();
  std::filesystem::remove_all(dir);
}

TEST(BridgeE2E, ClickOnANotificationBringsTheHiddenWindowBack) {
  ASSERT_TRUE(ensure_test_bus_helper());
  TestServer server;
  server.add_page("/", R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>notify
<script>
  window.__LUNVOR__.core.invoke('show_notification', { title: 'Klick mich' })
    .then((value) => report('shown', { value }), (error) => report('shown', { error }));
</script></body></html>)HTML");
  Profile profile;
  auto app = App::start(profile);
  ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
  ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  ASSERT_TRUE(connect_to(*app, server.origin()));
  auto shown = server.wait_for_result("shown", kTimeout);
  ASSERT_EQ(shown, std::optional<std::string>(R"({"value":null})")) << app->output();

  ASSERT_TRUE(close_window(*app));
  ASSERT_TRUE(wait_until([&] { return !window_visible(*app); })) << app->output();
  ASSERT_TRUE(app->running());

  auto notes = test_bus_text("Notifications");
  ASSERT_TRUE(notes.has_value());
  ASSERT_NE(notes->find("\"summary\":\"Klick mich\""), std::string::npos) << *notes;
  ASSERT_TRUE(click_notification(0));  // the latest one
  EXPECT_TRUE(wait_until([&] { return window_visible(*app) && window_active(*app); }))
      << app->output();
}

// show_notification answers with what the notification server answered:
// first a server that refuses every notification, then (once the test lets
// the page go on) one that holds its answer back until the test releases it.
// While the server holds it, the page probes the app's main loop with a
// bridge call that the main loop answers; `settled` lists the two calls in
// the order their answers came.
constexpr const char* kNotifyAnswersPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>notify
<script>
  const call = (name, args) => window.__LUNVOR__.core.invoke(name, args)
    .then((value) => ({ value }), (error) => ({ error }));
  (async () => {
    report('refused', await call('show_notification', { title: 'Abgelehnt', body: 'x' }));
    await fetch('/go');
    const settled = [];
    const slow = call('show_notification', { title: 'Langsam', body: 'y' })
      .then((answer) => { settled.push('notification'); return answer; });
    await fetch('/probe');
    const probe = await call('is_notification_permission_granted', {});
    settled.push('probe');
    report('probe', { probe, settled: settled.slice() });
    report('slow', { answer: await slow, settled });
  })();
</script></body></html>)HTML";

TEST(BridgeE2E, ShowNotificationAnswersWithTheServersAnswerWithoutHoldingTheMainLoop) {
  ASSERT_TRUE(ensure_test_bus_helper());
  ASSERT_TRUE(configure_notifications(false, "Zu viele Benachrichtigungen"));
  TestServer server;
  server.add_page("/", kNotifyAnswersPage);
  for (const char* path : {"/go", "/probe"}) {
    server.add_page(path, "go", "text/plain");
    server.hold(path);
  }
  Profile profile;
  auto app = App::start(profile);
  ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
  ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  ASSERT_TRUE(connect_to(*app, server.origin()));

  EXPECT_EQ(server.wait_for_result("refused", kTimeout),
            std::optional<std::string>(R"({"error":"Zu viele Benachrichtigungen"})"))
      << app->output();

  // The server now holds its answer; the other tests of this program find
  // it as it was.
  struct Restore {
    ~Restore() {
      hold_notifications(false);
      configure_notifications(false);
    }
  } restore;
  ASSERT_TRUE(configure_notifications(false));
  ASSERT_TRUE(hold_notifications(true));
  ASSERT_TRUE(server.wait_for_held("/go", kTimeout));
  server.release("/go");
  ASSERT_TRUE(wait_until([] { return held_notifications() == 1u; })) << app->output();

  // While the server withholds its answer, the main loop answers the page's
  // probe: a main loop that waited for the server would answer it only after
  // the notification.
  ASSERT_TRUE(server.wait_for_held("/probe", kTimeout));
  server.release("/probe");
  EXPECT_EQ(server.wait_for_result("probe", kTimeout),
            std::optional<std::string>(R"({"probe":{"value":true},"settled":["probe"]})"))
      << app->output();
  EXPECT_EQ(held_notifications(), 1u) << "the server answered by itself";

  // Only the server's answer settles the call.
  ASSERT_TRUE(hold_notifications(false));
  EXPECT_EQ(
      server.wait_for_result("slow", kTimeout),
      std::optional<std::string>(R"({"answer":{"value":null},"settled":["probe","notification"]})"))
      << app->output();
}

}  // namespace
}  // namespace lunvor::e2e
