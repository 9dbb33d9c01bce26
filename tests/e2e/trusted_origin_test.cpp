// Who may use the bridge, end to end: only the connection page and pages of
// the server the user confirmed (or of an origin of its site that this server
// redirects to). An open redirect on the server hands no trust to another
// site, whatever leads into it: a foreign page, a foreign frame inside the
// server's page, an origin added by an earlier redirect.
// A page of any other origin, reached by a plain link from the server's page,
// loads and shows but every bridge call it makes is refused before anything
// runs. Each call is judged by the page that posted it, also while the
// window is already loading the next page.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "desktop_session.h"
#include "e2e.h"
#include "shell/gtk/secret_store.h"
#include "test_server.h"

namespace lunvor::e2e {
namespace {

namespace fs = std::filesystem;
using testing::TestServer;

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
    report('foreign', out).then(() => { /*@THEN@*/ });
  })();
</script>
</body></html>
)HTML";

// What kForeignPage reports when the bridge refuses it.
constexpr const char* kEveryCallRefused =
    R"({"launch":{"error":"Command launch_local_game not allowed by ACL"},)"
    R"("tokens":{"error":"Command store_tokens not allowed by ACL"},)"
    R"("origin":{"error":"Command set_server_origin not allowed by ACL"},)"
    R"("scan":{"error":"Command scan_local_games not allowed by ACL"},)"
    R"("granted":{"error":"Command is_notification_permission_granted not allowed by ACL"},)"
    R"("notify":{"error":"Command plugin:notification|is_permission_granted not allowed by ACL"}})";

// No program was started and the credential store still holds the server's
// own tokens.
void expect_nothing_harmful(const TestServer& server, const fs::path& marker) {
  EXPECT_FALSE(fs::exists(marker)) << "the foreign page started a program";
  auto entry = shell::gtk::make_secret_store()->read("Lunvor", server.origin());
  ASSERT_TRUE(entry.has_value()) << entry.error();
  EXPECT_NE(entry->find("\"access_token\":\"server-token\""), std::string::npos) << *entry;
}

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
  EXPECT_EQ(*answers, kEveryCallRefused);
  expect_nothing_harmful(server, marker);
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

// At connect time the server redirects the window: to another port of its
// own host (its site) the landing page may call; to another host it may not.
TEST(TrustedOriginE2E, ServerRedirectAtConnectTrustsOnlyItsOwnSite) {
  struct Case {
    const char* what;
    const char* address;  // the landing server's loopback address
    const char* expected;
  } cases[] = {
      {"same host, another port", "127.0.0.1", R"({"granted":{"value":true},"scan":"string"})"},
      {"another host", "127.0.0.2",
       R"({"granted":{"error":"Command is_notification_permission_granted not allowed by ACL"},)"
       R"("scan":"undefined"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestServer server;
    TestServer target(c.address);
    server.add_redirect("/", target.origin() + "/landing");
    target.add_page("/landing", kLandingPage);
    Profile profile;
    auto app = App::start(profile);
    ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
    ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
    ASSERT_TRUE(connect_to(*app, server.origin()));
    auto landed = target.wait_for_result("landed", kTimeout);
    ASSERT_TRUE(landed.has_value()) << app->output();
    EXPECT_EQ(*landed, c.expected) << app->output();
  }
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

// --- Open redirects ------------------------------------------------------------

/// `text` as a query value: everything but letters and digits percent-encoded.
std::string query_value(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

/// The address of the server's open redirect to `target`.
std::string through_open_redirect(const TestServer& server, const std::string& target) {
  return server.origin() + "/go?to=" + query_value(target);
}

/// The app with the user's server confirmed and its page signed in (its
/// tokens stored): the state every attack below starts from.
struct SignedIn {
  TestServer server;  // 127.0.0.1: the user's server, with an open redirect at /go
  Profile profile;
  fs::path marker = fs::path(profile.dir()) / "launched-by-foreign-page";
  std::unique_ptr<App> app;

  SignedIn() { server.add_open_redirect("/go"); }

  /// kForeignPage for `foreign` at `path`, reporting to its own server, then
  /// running the script `then`.
  void add_attack_page(TestServer& foreign, const std::string& path, const std::string& then = "") {
    foreign.add_page(path, with(with(with(kForeignPage, "@MARKER@", marker.string()), "@SERVER@",
                                     server.origin()),
                                "/*@THEN@*/", then));
  }

  /// Serves `page` as the server's start page, starts the app and confirms
  /// the server; true once the page has stored its tokens.
  bool start(const std::string& page) {
    server.add_page("/", page);
    app = App::start(profile);
    if (!app->wait_for_window() || !wait_for_page_text(*app, "Verbinden") ||
        !connect_to(*app, server.origin())) {
      return false;
    }
    return server.wait_for_result("stored", kTimeout) ==
           std::optional<std::string>(R"({"value":null})");
  }

  /// One click in the middle of the window.
  bool click_middle() {
    auto geometry = app->geometry();
    return geometry && click(app->window(), geometry->width / 2, geometry->height / 2);
  }
};

// The server's link leads to a foreign site, which redirects into the
// server's open redirect, which redirects on to a second foreign site.
TEST(TrustedOriginE2E, ForeignHopIntoTheServersOpenRedirectGainsNothing) {
  SignedIn s;
  TestServer hop("127.0.0.2");
  TestServer foreign("127.0.0.3");
  s.add_attack_page(foreign, "/foreign");
  hop.add_redirect("/hop", through_open_redirect(s.server, foreign.origin() + "/foreign"));
  ASSERT_TRUE(s.start(with(kServerPage, "@FOREIGN@/foreign", hop.origin() + "/hop")))
      << s.app->output();

  ASSERT_TRUE(s.click_middle());
  auto answers = foreign.wait_for_result("foreign", kTimeout);
  ASSERT_TRUE(answers.has_value()) << s.app->output();
  EXPECT_EQ(*answers, kEveryCallRefused);
  expect_nothing_harmful(s.server, s.marker);
}

// The server's page holds a foreign frame over the whole page; one click on
// the frame's link to the top window goes through the server's open redirect.
constexpr const char* kFramingServerPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>
<iframe src="@FRAME@" style="position:fixed;inset:0;width:100%;height:100%;border:0"></iframe>
<script>
  window.__LUNVOR__.core.invoke('store_tokens', { tokens: { server_url: location.origin,
    access_token: 'server-token', refresh_token: 'r', expires_at_timestamp: 1900000000 } })
    .then((value) => report('stored', { value }), (error) => report('stored', { error }));
</script>
</body></html>
)HTML";

constexpr const char* kFrameWithTopLink = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>
<a href="@TOP@" target="_top" style="position:fixed;inset:0;display:block">weiter</a>
<script>report('frame', 'ready');</script>
</body></html>
)HTML";

TEST(TrustedOriginE2E, ForeignFrameClickIntoTheOpenRedirectGainsNothing) {
  SignedIn s;
  TestServer foreign("127.0.0.2");
  s.add_attack_page(foreign, "/foreign");
  foreign.add_page("/frame", with(kFrameWithTopLink, "@TOP@",
                                  through_open_redirect(s.server, foreign.origin() + "/foreign")));
  ASSERT_TRUE(s.start(with(kFramingServerPage, "@FRAME@", foreign.origin() + "/frame")))
      << s.app->output();
  ASSERT_TRUE(foreign.wait_for_result("frame", kTimeout).has_value()) << s.app->output();

  ASSERT_TRUE(s.click_middle());
  auto answers = foreign.wait_for_result("foreign", kTimeout);
  ASSERT_TRUE(answers.has_value()) << s.app->output();
  EXPECT_EQ(*answers, kEveryCallRefused);
  expect_nothing_harmful(s.server, s.marker);
}

// The server redirects to another port of its host (trusted: its own site),
// whose open redirect sends the window on to a third port of that host: an
// origin added by a redirect adds no further one.
TEST(TrustedOriginE2E, OriginAddedByARedirectAddsNoOther) {
  SignedIn s;
  TestServer added;  // 127.0.0.1 too
  TestServer third;  // 127.0.0.1 too
  added.add_open_redirect("/go");
  s.add_attack_page(third, "/foreign");
  const std::string chain =
      through_open_redirect(s.server, through_open_redirect(added, third.origin() + "/foreign"));
  ASSERT_TRUE(s.start(with(kServerPage, "@FOREIGN@/foreign", chain))) << s.app->output();

  ASSERT_TRUE(s.click_middle());
  auto answers = third.wait_for_result("foreign", kTimeout);
  ASSERT_TRUE(answers.has_value()) << s.app->output();
  EXPECT_EQ(*answers, kEveryCallRefused);
  expect_nothing_harmful(s.server, s.marker);
  EXPECT_TRUE(added.wait_for_request("/go", kTimeout)) << "the chain passed the added origin";
}

// The foreign site is first reached through the server's open redirect, then
// again through a plain link from the server's page: refused both times.
TEST(TrustedOriginE2E, ForeignSiteReachedThroughTheOpenRedirectStaysForeign) {
  SignedIn s;
  TestServer foreign("127.0.0.2");
  // First visit: it reports, then goes back to a page of the server, whose
  // plain link leads to the second visit.
  s.add_attack_page(foreign, "/foreign", "location.href = '" + s.server.origin() + "/again';");
  s.add_attack_page(foreign, "/revisit");
  s.server.add_page("/again",
                    with(kServerPage, "@FOREIGN@/foreign", foreign.origin() + "/revisit"));
  ASSERT_TRUE(s.start(with(kServerPage, "@FOREIGN@/foreign",
                           through_open_redirect(s.server, foreign.origin() + "/foreign"))))
      << s.app->output();
  s.server.clear();

  ASSERT_TRUE(s.click_middle());
  auto first = foreign.wait_for_result("foreign", kTimeout);
  ASSERT_TRUE(first.has_value()) << s.app->output();
  EXPECT_EQ(*first, kEveryCallRefused);
  foreign.clear();

  ASSERT_TRUE(s.server.wait_for_result("stored", kTimeout).has_value()) << s.app->output();
  ASSERT_TRUE(s.click_middle());
  auto second = foreign.wait_for_result("foreign", kTimeout);
  ASSERT_TRUE(second.has_value()) << s.app->output();
  EXPECT_EQ(*second, kEveryCallRefused);
  ASSERT_TRUE(foreign.wait_for_request("/revisit", kTimeout));
  expect_nothing_harmful(s.server, s.marker);
}

}  // namespace
}  // namespace lunvor::e2e
