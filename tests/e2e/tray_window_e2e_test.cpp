// The tray menu, close-to-hide and the second start in the real app: the tray
// is clicked through the menu that the indicator exports on the session bus,
// the window is closed by the window manager, and a second launch of the
// program hands over to the running one.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "desktop_session.h"
#include "e2e.h"
#include "test_server.h"

namespace lunvor::e2e {
namespace {

using testing::TestServer;

// Every page of the server: reports its path when loaded, and offers the
// tally function that the tray calls. `token` tells one page load from another.
constexpr const char* kServerPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>server page
<script>
  const token = Math.random().toString(36).slice(2);
  let tallies = 0;
  window.QuarnNative = {
    bookQuickTally() {
      tallies += 1;
      report('tally-' + tallies, { token, hidden: document.hidden });
    },
  };
  report('loaded' + location.pathname, { token });
</script>
</body></html>
)HTML";

const char* const kExpectedMenu =
    "🟢 Server: Verbunden\t0\n⚡ Strichliste (+1)\t1\n⚡ Wake-on-LAN senden\t1\n-\n"
    "💬 Chat\t1\n📁 Dateien\t1\n📖 KnowledgeBase\t1\n-\nFenster anzeigen\t1\nBeenden\t1\n";

class TrayWindowE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ensure_test_bus_helper());
    for (const char* path : {"/", "/chat", "/files", "/knowledge"})
      server.add_page(path, kServerPage);
  }

  /// Starts the app, opens the server's page and waits for the tray menu.
  void launch_on_server_page() {
    app = App::start(profile);
    ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
    ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
    ASSERT_TRUE(connect_to(*app, server.origin()));
    auto loaded = server.wait_for_result("loaded/", kTimeout);
    ASSERT_TRUE(loaded.has_value()) << app->output();
    first_load = *loaded;
    std::string menu;
    ASSERT_TRUE(wait_until([&] {
      return (menu = test_bus_text("TrayMenu").value_or("")) == kExpectedMenu;
    })) << menu
        << app->output();
  }

  void close_and_wait_hidden() {
    ASSERT_TRUE(close_window(*app));
    ASSERT_TRUE(wait_until([&] { return !window_visible(*app); })) << app->output();
    ASSERT_TRUE(app->running()) << app->output();
  }

  TestServer server;
  Profile profile;
  std::unique_ptr<App> app;
  std::string first_load;
};

TEST_F(TrayWindowE2E, EveryTrayEntryAndCloseToHide) {
  launch_on_server_page();

  // The tray as its host sees it: titled "Lunvor", with the application's
  // 32 x 32 default window icon as its picture.
  EXPECT_EQ(tray_item_property("Title"), std::optional<std::string>("Lunvor"));
  auto icon_path = tray_item_property("IconName");
  ASSERT_TRUE(icon_path.has_value());
  GdkPixbuf* icon = gdk_pixbuf_new_from_file(icon_path->c_str(), nullptr);
  ASSERT_NE(icon, nullptr) << *icon_path;
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  std::ifstream raw(LUNVOR_SOURCE_DIR "/config/icons/default-window-icon.rgba", std::ios::binary);
  std::vector<uint8_t> expected((std::istreambuf_iterator<char>(raw)), {});
  ASSERT_EQ(expected.size(), 4096u);
  const guint8* pixels = gdk_pixbuf_read_pixels(icon);
  int stride = gdk_pixbuf_get_rowstride(icon);
  for (int y = 0; y < 32; ++y) {
    EXPECT_TRUE(std::equal(expected.begin() + y * 128, expected.begin() + (y + 1) * 128,
                           pixels + y * stride))
        << "row " << y;
  }
  g_object_unref(icon);

  // A window-manager close only hides the window; the page lives on and the
  // tally entry runs in it without showing the window.
  close_and_wait_hidden();
  ASSERT_TRUE(click_tray_item("⚡ Strichliste (+1)"));
  auto tally = server.wait_for_result("tally-1", kTimeout);
  ASSERT_TRUE(tally.has_value()) << app->output();
  EXPECT_EQ(*tally, first_load.substr(0, first_load.size() - 1) + ",\"hidden\":true}");
  EXPECT_FALSE(window_visible(*app));

  // The status line does nothing; "Fenster anzeigen" shows and focuses the
  // same page again.
  ASSERT_TRUE(click_tray_item("🟢 Server: Verbunden"));
  ASSERT_TRUE(click_tray_item("Fenster anzeigen"));
  EXPECT_TRUE(wait_until([&] { return window_visible(*app) && window_active(*app); }))
      << app->output();
  ASSERT_TRUE(click_tray_item("⚡ Strichliste (+1)"));
  auto second = server.wait_for_result("tally-2", kTimeout);
  ASSERT_TRUE(second.has_value()) << app->output();
  EXPECT_EQ(*second, first_load.substr(0, first_load.size() - 1) + ",\"hidden\":false}");

  // Wake-on-LAN: the broadcast arrives inside the session's own network.
  {
    WolListener wol;
    ASSERT_TRUE(wol.ok());
    ASSERT_TRUE(click_tray_item("⚡ Wake-on-LAN senden"));
    auto packet = wol.receive();
    ASSERT_TRUE(packet.has_value()) << app->output();
    EXPECT_EQ(*packet, std::vector<uint8_t>(102, 0xFF));
  }

  // The three navigation entries show the hidden window and change the path.
  const std::pair<const char*, const char*> navigation[] = {
      {"💬 Chat", "/chat"}, {"📁 Dateien", "/files"}, {"📖 KnowledgeBase", "/knowledge"}};
  for (const auto& [label, path] : navigation) {
    SCOPED_TRACE(label);
    close_and_wait_hidden();
    ASSERT_TRUE(click_tray_item(label));
    EXPECT_TRUE(server.wait_for_result(std::string("loaded") + path, kTimeout).has_value())
        << app->output();
    EXPECT_TRUE(wait_until([&] { return window_visible(*app); })) << app->output();
  }

  // "Beenden" ends the process with status 0 although closes are prevented.
  ASSERT_TRUE(click_tray_item("Beenden"));
  auto status = app->wait_for_exit();
  ASSERT_TRUE(status.has_value()) << app->output();
  EXPECT_EQ(*status, 0) << app->output();
}

// On the connection page the navigation entries have no page of their own:
// each brings the hidden window back on the connection page, which still
// connects afterwards.
TEST_F(TrayWindowE2E, NavigationEntriesOnTheConnectionPageKeepIt) {
  app = App::start(profile);
  ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
  ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  std::string menu;
  ASSERT_TRUE(wait_until([&] {
    return (menu = test_bus_text("TrayMenu").value_or("")) == kExpectedMenu;
  })) << menu
      << app->output();

  for (const char* label : {"💬 Chat", "📁 Dateien", "📖 KnowledgeBase"}) {
    SCOPED_TRACE(label);
    close_and_wait_hidden();
    ASSERT_TRUE(click_tray_item(label));
    EXPECT_TRUE(wait_until([&] { return window_visible(*app) && window_active(*app); }))
        << app->output();
    // The last text seen when the connection page does not come.
    auto text = wait_for_page_text(*app, "Lunvor Server-Adresse:");
    ASSERT_TRUE(text.has_value()) << app->output();
    EXPECT_NE(text->find("Lunvor Server-Adresse:"), std::string::npos) << *text;
    EXPECT_NE(text->find("Verbinden"), std::string::npos) << *text;
  }

  // "Verbinden" still reaches the server, whose page the entries then change.
  ASSERT_TRUE(connect_to(*app, server.origin()));
  ASSERT_TRUE(server.wait_for_result("loaded/", kTimeout).has_value()) << app->output();
  ASSERT_TRUE(click_tray_item("📁 Dateien"));
  EXPECT_TRUE(server.wait_for_result("loaded/files", kTimeout).has_value()) << app->output();
}

TEST_F(TrayWindowE2E, SecondLaunchHandsOverAndBringsTheWindowBack) {
  launch_on_server_page();

  // Hidden by a close, then minimized: each time a second launch ends with
  // status 0 without a window of its own, and the first window comes back
  // shown and focused on the same page.
  const std::pair<const char*, std::function<void()>> states[] = {
      {"hidden", [&] { close_and_wait_hidden(); }},
      {"minimized",
       [&] {
         ASSERT_TRUE(run_command({"xdotool", "windowminimize", "--sync", app->window()}).status ==
                     0);
         ASSERT_TRUE(wait_until([&] { return !window_visible(*app); }));
       }},
  };
  for (const auto& [name, enter_state] : states) {
    SCOPED_TRACE(name);
    enter_state();
    auto second = App::start(profile);
    auto status = second->wait_for_exit();
    ASSERT_TRUE(status.has_value()) << second->output();
    EXPECT_EQ(*status, 0) << second->output();
    EXPECT_TRUE(wait_until([&] { return window_visible(*app) && window_active(*app); }))
        << app->output();
  }
  EXPECT_TRUE(app->running());
  // The page was never reloaded.
  server.clear();
  ASSERT_TRUE(click_tray_item("⚡ Strichliste (+1)"));
  auto tally = server.wait_for_result("tally-1", kTimeout);
  ASSERT_TRUE(tally.has_value()) << app->output();
  EXPECT_EQ(*tally, first_load.substr(0, first_load.size() - 1) + ",\"hidden\":false}");
}

}  // namespace
}  // namespace lunvor::e2e
