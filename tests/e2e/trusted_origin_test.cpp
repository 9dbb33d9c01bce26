// Who may use the bridge, end to end: only the connection page and pages of
// the server the user confirmed (or of an origin that server redirects to).
// A page of any other origin, reached by a plain link from the server's page,
// loads and shows but every bridge call it makes is refused before anything
// runs. Each call is judged by the page that posted it, also while the
// window is already loading the next page.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "desktop_session.h"
#include "e2e.h"
#include "shell/gtk/secret_store.h"
#include "test_server.h"

namespace lunvor::e2e {
namespace {

namespace fs = std::filesystem;
using testing::TestServer;

std::string with(std::string text, const std::string& name, const std::string& value) {
  for (size_t at = text.find(name); at != std::string::npos;
       at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
  return text;
}

constexpr const char* kStreamPath = "/api/notifications/stream";

// The server's page: signs in (stores its tokens) and shows one plain link,
// no target, over the whole page.
constexpr const char* kServerPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>
<a id="link" href="@FOREIGN@/foreign" style="position:fixed;inset:0;display:block">weiter</a>
<script>
  window.__LUNVOR__.core.invoke('store_tokens', { tokens: { server_url: location.origin,
    access_token: 'server-token', refresh_token: 'r', expires_at_timestamp: 1900000000 } })
    .then((value) => report('stored', { value }), (error) => report('stored', { error }));
</script>
</body></html>
)HTML";

// The foreign page tries what an attacker would.
constexpr const char* kForeignPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>fremd
<script>
  const call = (name, args) => window.__LUNVOR__.core.invoke(name, args)
    .then((value) => ({ value }), (error) => ({ error }));
  (async () => {
    const out = {};
    out.launch = await call('launch_local_game', { payloadJson: JSON.stringify({
      executable_path: '/usr/bin/touch', launch_args: '@MARKER@', store: 'linux_app' }) });
    out.tokens = await call('store_tokens', { tokens: { server_url: '@SERVER@',
      access_token: 'foreign-token', refresh_token: 'r', expires_at_timestamp: 0 } });
    out.origin = await call('set_server_origin', { origin: location.origin });
    out.scan = await call('scan_local_games', { customPaths: ['/'] });
    out.granted = await call('is_notification_permission_granted', {});
    out.notify = await call('plugin:notification|is_permission_granted', {});
    report('foreign', out);
  })();
</script>
</body></html>
)HTML";

TEST(TrustedOriginE2E, ForeignPageBehindAPlainLinkCannotReachNativeCode) {
  TestServer server;
  TestServer foreign;
  auto stream = server.add_event_stream(kStreamPath);
  server.add_page("/", with(kServerPage, "@FOREIGN@", foreign.origin()));
  Profile profile;
  const fs::path marker = fs::path(profile.dir()) / "launched-by-foreign-page";
  foreign.add_page("/foreign", with(with(kForeignPage, "@MARKER@", marker.string()), "@SERVER@",
                                    server.origin()));

  auto app = App::start(profile);
  ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
  ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  ASSERT_TRUE(connect_to(*app, server.origin()));
  auto stored = server.wait_for_result("stored", kTimeout);
  ASSERT_EQ(stored, std::optional<std::string>(R"({"value":null})")) << app->output();
  ASSERT_TRUE(stream->wait_for_connections(1, kTimeout)) << app->output();

  // One click on the plain link: the foreign page loads in the window.
  auto geometry = app->geometry();
  ASSERT_TRUE(geometry.has_value());
  ASSERT_TRUE(click(app->window(), geometry->width / 2, geometry->height / 2));
  auto answers = foreign.wait_for_result("foreign", kTimeout);
  ASSERT_TRUE(answers.has_value()) << app->output();
  EXPECT_EQ(
      *answers,
      R"({"launch":{"error":"Command launch_local_game not allowed by ACL"},)"
      R"("tokens":{"error":"Command store_tokens not allowed by ACL"},)"
      R"("origin":{"error":"Command set_server_origin not allowed by ACL"},)"
      R"("scan":{"error":"Command scan_local_games not allowed by ACL"},)"
      R"("granted":{"error":"Command is_notification_permission_granted not allowed by ACL"},)"
      R"("notify":{"error":"Command plugin:notification|is_permission_granted not allowed by ACL"}})");

  EXPECT_FALSE(fs::exists(marker)) << "the foreign page started a program";
  // The credential store still holds the server's own tokens.
  auto entry = shell::gtk::make_secret_store()->read("Lunvor", server.origin());
  ASSERT_TRUE(entry.has_value()) << entry.error();
  EXPECT_NE(entry->find("\"access_token\":\"server-token\""), std::string::npos) << *entry;
  // The stream kept its one connection with the server's token.
  auto requests = stream->requests();
  ASSERT_EQ(requests.size(), 1u) << app->output();
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer server-token");
  EXPECT_EQ(stream->connected(), 1);
  EXPECT_TRUE(app->running()) << app->output();
}

// A foreign page with one link to a new browsing context over the whole page.
// It reports the answer of a bridge call, and on a key press that it still
// shows.
constexpr const char* kForeignBlankPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>
<a href="https://example.invalid/aus-der-fremde?x=1" target="_blank"
   style="position:fixed;inset:0;display:block">neues Fenster</a>
<script>
  window.__LUNVOR__.opener.openUrl('https://example.invalid/per-skript')
    .then((value) => report('called', { value }), (error) => report('called', { error }));
  window.addEventListener('keydown', () => report('shown', location.pathname), { once: true });
</script>
</body></html>
)HTML";

TEST(TrustedOriginE2E, BlankLinkOnAForeignPageStillReachesTheDefaultBrowser) {
  TestServer server;
  TestServer foreign;
  server.add_page("/", with(kServerPage, "@FOREIGN@", foreign.origin()));
  foreign.add_page("/foreign", kForeignBlankPage);
  Profile profile;
  const std::string opened_file = install_recording_browser(profile);

  auto app = App::start(profile);
  ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
  ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  ASSERT_TRUE(connect_to(*app, server.origin()));
  ASSERT_TRUE(server.wait_for_result("stored", kTimeout).has_value()) << app->output();

  // The plain link: the foreign page shows, and the bridge refuses it.
  auto geometry = app->geometry();
  ASSERT_TRUE(geometry.has_value());
  ASSERT_TRUE(click(app->window(), geometry->width / 2, geometry->height / 2));
  auto called = foreign.wait_for_result("called", kTimeout);
  ASSERT_EQ(called, std::optional<std::string>(
                        R"({"error":"Command plugin:opener|open_url not allowed by ACL"})"))
      << app->output();

  // Its "_blank" link: the address goes to the default browser, and the
  // window keeps the foreign page.
  ASSERT_TRUE(click(app->window(), geometry->width / 2, geometry->height / 2));
  EXPECT_TRUE(wait_until([&] {
    return file_text(opened_file) == "https://example.invalid/aus-der-fremde?x=1\n";
  })) << file_text(opened_file)
      << app->output();
  ASSERT_TRUE(key("x"));
  EXPECT_EQ(foreign.wait_for_result("shown", kTimeout), std::optional<std::string>(R"("/foreign")"))
      << app->output();
}

// Reached only through the server's redirect.
constexpr const char* kLandingPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>gelandet
<script>
  const call = (name, args) => window.__LUNVOR__.core.invoke(name, args)
    .then((value) => ({ value }), (error) => ({ error }));
  (async () => {
    const granted = await call('is_notification_permission_granted', {});
    const scan = await call('scan_local_games', {});
    report('landed', { granted, scan: typeof scan.value });
  })();
</script>
</body></html>
)HTML";

TEST(TrustedOriginE2E, OriginTheConfirmedServerRedirectsToMayCall) {
  TestServer server;
  TestServer target;  // another port: another origin
  server.add_redirect("/", target.origin() + "/landing");
  target.add_page("/landing", kLandingPage);
  Profile profile;
  auto app = App::start(profile);
  ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
  ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  ASSERT_TRUE(connect_to(*app, server.origin()));
  auto landed = target.wait_for_result("landed", kTimeout);
  ASSERT_TRUE(landed.has_value()) << app->output();
  EXPECT_EQ(*landed, R"({"granted":{"value":true},"scan":"string"})") << app->output();
}

// Starts loading @NEXT@ (which the test keeps loading); on a key press it
// calls the bridge and reports the answer as @KEY@. A beacon still goes out
// while the window loads the next page (a fetch would be cancelled).
constexpr const char* kLeavingPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>gehe
<script>
  window.addEventListener('keydown', () => window.__LUNVOR__.core.invoke('is_notification_permission_granted', {})
    .then((value) => ({ value }), (error) => ({ error }))
    .then((answer) => navigator.sendBeacon('/result/@KEY@', JSON.stringify(answer))), { once: true });
  location.href = '@NEXT@';
</script>
</body></html>
)HTML";

TEST(TrustedOriginE2E, CallIsJudgedByThePageThatPostedIt) {
  TestServer server;
  TestServer foreign;
  // The server's page leaves for a foreign page; the foreign page then leaves
  // for a page of the server. Both next pages stay loading while the page
  // that is leaving calls.
  server.add_page(
      "/", with(with(kLeavingPage, "@NEXT@", foreign.origin() + "/next"), "@KEY@", "leaving"));
  foreign.add_page(
      "/next", with(with(kLeavingPage, "@NEXT@", server.origin() + "/next"), "@KEY@", "arriving"));
  server.add_page("/next", "<!DOCTYPE html><p>server</p>");
  server.hold("/next");
  foreign.hold("/next");

  Profile profile;
  auto app = App::start(profile);
  ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
  ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  ASSERT_TRUE(connect_to(*app, server.origin()));

  // The server's page calls while the window loads the foreign page: admitted.
  ASSERT_TRUE(foreign.wait_for_held("/next", kTimeout)) << app->output();
  ASSERT_TRUE(key("x"));
  auto leaving = server.wait_for_result("leaving", kTimeout);
  ASSERT_TRUE(leaving.has_value()) << app->output();
  EXPECT_EQ(*leaving, R"({"value":true})");

  // The foreign page calls while the window loads the server's page: refused.
  foreign.release("/next");
  ASSERT_TRUE(server.wait_for_held("/next", kTimeout)) << app->output();
  ASSERT_TRUE(key("x"));
  auto arriving = foreign.wait_for_result("arriving", kTimeout);
  ASSERT_TRUE(arriving.has_value()) << app->output();
  EXPECT_EQ(*arriving,
            R"({"error":"Command is_notification_permission_granted not allowed by ACL"})");
  server.release("/next");
}

}  // namespace
}  // namespace lunvor::e2e
