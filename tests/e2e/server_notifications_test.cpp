// Server notifications end to end: a server page hands the real app its
// tokens, the app opens the server's event stream, and the server's events
// become desktop notifications on the session's notification server (the
// test bus helper) only while the window is not in use; a click on one
// brings the window back. The tokens survive a restart of the session's
// keyring daemon while the app runs.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../support/restarted_keyring.h"
#include "desktop_session.h"
#include "e2e.h"
#include "shell/gtk/secret_store.h"
#include "test_server.h"

namespace lunvor::e2e {
namespace {

using testing::TestServer;

constexpr const char* kStreamPath = "/api/notifications/stream";
// Sent exactly as stored: dots, dashes, plus, slash and padding included.
constexpr const char* kToken = "eyJhbGciOiJIUzI1NiJ9.e30.x-_y+/z=";

/// The notifications shown so far, one JSON line each.
std::vector<std::string> notifications() {
  std::vector<std::string> lines;
  std::istringstream in(test_bus_text("Notifications").value_or(""));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Stores tokens for this server the way the web application does after a
// login; the page's own origin is the server address.
constexpr const char* kLoginPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>signed in
<script>
  // The page learns that the window lost the focus after the app has.
  window.addEventListener('blur', () => report('blurred', document.hasFocus()));
  window.__LUNVOR__.core.invoke('store_tokens', { tokens: {
    server_url: location.origin, access_token: '@TOKEN@',
    refresh_token: 'refresh-1', expires_at_timestamp: 1900000000 } })
    .then((value) => report('stored', { value }), (error) => report('stored', { error }));
</script>
</body></html>
)HTML";

TEST(ServerNotificationsE2E, EventsNotifyOnlyWhileWindowIsHiddenAndClickBringsItBack) {
  TestServer server;
  auto stream = server.add_event_stream(kStreamPath);
  std::string page = kLoginPage;
  page.replace(page.find("@TOKEN@"), 7, kToken);
  server.add_page("/", page);
  ASSERT_TRUE(ensure_test_bus_helper());

  Profile profile;
  auto app = App::start(profile);
  ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
  ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  ASSERT_TRUE(connect_to(*app, server.origin()));
  auto stored = server.wait_for_result("stored", kTimeout);
  ASSERT_TRUE(stored.has_value()) << app->output();
  ASSERT_EQ(*stored, R"({"value":null})");

  // The stored token opens the stream at once.
  ASSERT_TRUE(stream->wait_for_connections(1, kTimeout)) << app->output();
  auto first = stream->requests().at(0);
  EXPECT_EQ(first.method + " " + first.target + " " + first.version,
            std::string("GET ") + kStreamPath + " HTTP/1.1");
  EXPECT_EQ(first.headers["authorization"], std::string("Bearer ") + kToken);
  EXPECT_EQ(first.headers["accept"], "*/*");

  // While the window has the focus an event is not notified. Ending the
  // stream after it makes the app connect again only once it has handled
  // the event, so the second connection shows that it was dropped.
  // The window has had the focus since the address was typed into it; it
  // is activated only if something took the focus away.
  ASSERT_TRUE(window_active(*app) || activate(app->window()));
  stream->send(R"({"id":"seen-while-focused","title":"Anna","message":"Noch da?"})");
  stream->close_connections();
  ASSERT_TRUE(stream->wait_for_connections(2, kTimeout)) << app->output();
  ASSERT_TRUE(wait_until([&] { return stream->connected() == 1; })) << app->output();

  // Closed through the window manager, the window hides and the app goes on.
  ASSERT_TRUE(close_window(*app));
  ASSERT_TRUE(wait_until([&] { return !window_visible(*app) && !window_active(*app); }))
      << app->output();
  // The page sees the blur once the app's window has lost the focus, so the
  // next event's focus question is answered "no".
  auto blurred = server.wait_for_result("blurred", kTimeout);
  ASSERT_TRUE(blurred.has_value()) << app->output();
  EXPECT_EQ(*blurred, "false");
  ASSERT_TRUE(app->running()) << app->output();

  stream->send(R"({"id":42,"category":"chat_message","title":"Anna",)"
               R"("message":"  Bist du da?  ","data":{"action":"create"}})");
  ASSERT_TRUE(wait_until([&] { return !notifications().empty(); })) << app->output();
  EXPECT_EQ(notifications(),
            std::vector<std::string>{R"({"id":1,"app_name":"Lunvor","summary":"Anna",)"
                                     R"("body":"Bist du da?","actions":["default","Open"]})"});
  EXPECT_FALSE(window_visible(*app)) << "a notification alone does not show the window";

  // A click on the notification shows the window and gives it the focus.
  ASSERT_TRUE(click_notification(0));  // the latest one
  EXPECT_TRUE(wait_until([&] { return window_visible(*app) && window_active(*app); }))
      << app->output();
}

// Another user's chat text with markup in it reaches the user as the text
// it is: escaped for a notification server that renders markup in the body,
// unchanged for one that does not. The title is plain text for every server.
TEST(ServerNotificationsE2E, MarkupInAnEventIsShownAsText) {
  ASSERT_TRUE(ensure_test_bus_helper());
  const std::string message = R"(<b>Admin</b>: <a href=\"http://127.0.0.1:9/phish\">login</a> & )"
                              R"(<img src=\"file:///tmp/picture.png\"/>)";
  const std::string escaped =
      R"(&lt;b&gt;Admin&lt;/b&gt;: &lt;a href=\"http://127.0.0.1:9/phish\"&gt;login&lt;/a&gt; )"
      R"(&amp; &lt;img src=\"file:///tmp/picture.png\"/&gt;)";
  for (bool markup : {true, false}) {
    SCOPED_TRACE(markup ? "server renders body markup" : "server shows plain text");
    ASSERT_TRUE(configure_notifications(markup));
    TestServer server;
    auto stream = server.add_event_stream(kStreamPath);
    std::string page = kLoginPage;
    page.replace(page.find("@TOKEN@"), 7, kToken);
    server.add_page("/", page);
    Profile profile;
    auto app = App::start(profile);
    ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
    ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
    ASSERT_TRUE(connect_to(*app, server.origin()));
    ASSERT_TRUE(stream->wait_for_connections(1, kTimeout)) << app->output();
    ASSERT_TRUE(close_window(*app));
    ASSERT_TRUE(server.wait_for_result("blurred", kTimeout).has_value()) << app->output();

    const size_t before = notifications().size();
    stream->send(R"({"id":"markup-)" + std::to_string(markup) +
                 R"(","title":"<i>Anna</i> & Bob","message":")" + message + R"("})");
    ASSERT_TRUE(wait_until([&] { return notifications().size() > before; })) << app->output();
    EXPECT_EQ(notifications().back(),
              R"({"id":)" + std::to_string(before + 1) +
                  R"(,"app_name":"Lunvor","summary":"<i>Anna</i> & Bob","body":")" +
                  (markup ? escaped : message) + R"(","actions":["default","Open"]})");
  }
  ASSERT_TRUE(configure_notifications(false));
}

// Stores tokens for this server and for a second one, waits for the test to
// restart the keyring (the held request), then stores new tokens for this
// server and makes the second one the server, whose token the app must read
// back from the restarted keyring.
constexpr const char* kRestartPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>restart
<script>
  const call = (name, args) => window.__LUNVOR__.core.invoke(name, args)
    .then((value) => ({ value }), (error) => ({ error: String(error) }));
  const tokens = (url, access) => ({ tokens: { server_url: url, access_token: access,
    refresh_token: 'r', expires_at_timestamp: 1 } });
  (async () => {
    const out = {};
    out.before = await call('store_tokens', tokens('@SECOND@', 'second-before'));
    out.own = await call('store_tokens', tokens(location.origin, 'own-before'));
    report('before', out);
    await fetch('/restarted');
    const after = {};
    after.own = await call('store_tokens', tokens(location.origin, 'own-after'));
    after.origin = await call('set_server_origin', { origin: '@SECOND@' });
    report('after', after);
  })();
</script>
</body></html>
)HTML";

TEST(ServerNotificationsE2E, TokensWorkAfterTheKeyringRestarts) {
  TestServer server, second;
  auto own_stream = server.add_event_stream(kStreamPath);
  auto second_stream = second.add_event_stream(kStreamPath);
  std::string page = kRestartPage;
  page.replace(page.find("@SECOND@"), 8, second.origin());
  page.replace(page.find("@SECOND@"), 8, second.origin());
  server.add_page("/", page);
  server.hold("/restarted");

  Profile profile;
  auto app = App::start(profile);
  ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
  ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  ASSERT_TRUE(connect_to(*app, server.origin()));
  auto before = server.wait_for_result("before", kTimeout);
  ASSERT_TRUE(before.has_value()) << app->output();
  ASSERT_EQ(*before, R"({"before":{"value":null},"own":{"value":null}})");
  ASSERT_TRUE(own_stream->wait_for_connections(1, kTimeout)) << app->output();
  ASSERT_TRUE(server.wait_for_held("/restarted", kTimeout));

  // The app has used the keyring; now its daemon is replaced by a new one.
  testing::RestartedKeyring restarted("lunvor-e2e");
  ASSERT_FALSE(::testing::Test::HasFailure());
  server.release("/restarted");

  auto after = server.wait_for_result("after", kTimeout);
  ASSERT_TRUE(after.has_value()) << app->output();
  EXPECT_EQ(*after, R"({"own":{"value":null},"origin":{"value":null}})");
  // The second server's token was stored before the restart and read after it.
  ASSERT_TRUE(second_stream->wait_for_connections(1, kTimeout)) << app->output();
  EXPECT_EQ(second_stream->requests().at(0).headers["authorization"], "Bearer second-before");
  auto entry = shell::gtk::make_secret_store()->read("Lunvor", server.origin());
  ASSERT_TRUE(entry.has_value()) << entry.error();
  EXPECT_NE(entry->find("\"access_token\":\"own-after\""), std::string::npos) << *entry;
}

}  // namespace
}  // namespace lunvor::e2e
