// Server notifications end to end: a server page hands the real app its
// tokens, the app opens the server's event stream, and the server's events
// become desktop notifications on the session's notification server (the
// test bus helper) only while the window is not in use; a click on one
// brings the window back.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "test_server.h"

namespace lunvor::e2e {
namespace {

using testing::TestServer;

constexpr const char* kStreamPath = "/api/notifications/stream";
// Sent exactly as stored: dots, dashes, plus, slash and padding included.
constexpr const char* kToken = "eyJhbGciOiJIUzI1NiJ9.e30.x-_y+/z=";

/// True once `done` holds, polling until `timeout`.
bool eventually(const std::function<bool()>& done, Millis timeout = kTimeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Millis(50));
  }
  return true;
}

/// The control interface of the session's test bus helper.
class TestBus {
 public:
  TestBus() { m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }
  ~TestBus() {
    if (m_bus) g_object_unref(m_bus);
  }

  /// Every notification shown so far, one JSON line each.
  std::vector<std::string> notifications() {
    std::vector<std::string> lines;
    GVariant* reply = call("Notifications", nullptr);
    if (!reply) return lines;
    const char* text = nullptr;
    g_variant_get(reply, "(&s)", &text);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    g_variant_unref(reply);
    return lines;
  }

  /// Reports the user's click on the latest notification to its sender.
  bool click_latest() {
    GVariant* reply = call("ClickNotification", g_variant_new("(u)", 0u));
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

 private:
  GVariant* call(const char* method, GVariant* params) {
    if (!m_bus) return nullptr;
    return g_dbus_connection_call_sync(m_bus, "org.freedesktop.Notifications",
                                       "/dev/lunvorlabs/TestBus", "dev.lunvorlabs.TestBus", method,
                                       params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                       nullptr);
  }

  GDBusConnection* m_bus = nullptr;
};

/// Whether the window is mapped on the screen now.
bool is_viewable(const std::string& window) {
  auto info = run_command({"xwininfo", "-id", window});
  return info.status == 0 && info.out.find("Map State: IsViewable") != std::string::npos;
}

/// Whether the window manager has given the window the focus.
bool is_active(const std::string& window) {
  auto active = run_command({"xdotool", "getactivewindow"});
  return active.status == 0 && active.out == window + "\n";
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
  TestBus bus;

  Profile profile;
  auto app = App::start(profile);
  ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
  const std::string window = app->window();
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
  ASSERT_TRUE(activate(window));
  ASSERT_TRUE(is_active(window));
  stream->send(R"({"id":"seen-while-focused","title":"Anna","message":"Noch da?"})");
  stream->close_connections();
  ASSERT_TRUE(stream->wait_for_connections(2, kTimeout)) << app->output();
  ASSERT_TRUE(eventually([&] { return stream->connected() == 1; })) << app->output();

  // Closed through the window manager, the window hides and the app goes on.
  ASSERT_TRUE(activate(window));
  ASSERT_FALSE(server.wait_for_result("blurred", Millis(0)).has_value()) << "focused until now";
  ASSERT_TRUE(key("alt+F4"));
  ASSERT_TRUE(eventually([&] { return !is_viewable(window); })) << app->output();
  // The page sees the blur only after the app's window has lost the focus,
  // so the next event's focus question is answered "no".
  auto blurred = server.wait_for_result("blurred", kTimeout);
  ASSERT_TRUE(blurred.has_value()) << app->output();
  EXPECT_EQ(*blurred, "false");
  ASSERT_TRUE(app->running()) << app->output();

  stream->send(R"({"id":42,"category":"chat_message","title":"Anna",)"
               R"("message":"  Bist du da?  ","data":{"action":"create"}})");
  ASSERT_TRUE(eventually([&] { return !bus.notifications().empty(); })) << app->output();
  EXPECT_EQ(bus.notifications(),
            std::vector<std::string>{R"({"id":1,"app_name":"Lunvor","summary":"Anna",)"
                                     R"("body":"Bist du da?","actions":["default","Open"]})"});
  EXPECT_FALSE(is_viewable(window)) << "a notification alone does not show the window";

  // A click on the notification shows the window and gives it the focus.
  ASSERT_TRUE(bus.click_latest());
  EXPECT_TRUE(eventually([&] { return is_viewable(window) && is_active(window); }))
      << app->output();
}

}  // namespace
}  // namespace lunvor::e2e
