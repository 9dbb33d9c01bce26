// The tray menu: its entries, how it is built through the application handle
// and what each selection does to a recording fake window.

#include "tray/tray.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../../support/fake_desktop.h"
#include "../../support/private_netns.h"

namespace lunvor {
namespace {

using Strings = std::vector<std::string>;

struct Fixture {
  std::shared_ptr<testing::FakeApp> app = std::make_shared<testing::FakeApp>();
};

TEST(Tray, MenuEntriesInOrder) {
  struct Entry {
    std::string id, text;
    bool enabled;
  };
  const Entry expected[] = {
      {"status", "🟢 Server: Verbunden", false},
      {"tally_plus_one", "⚡ Strichliste (+1)", true},
      {"wol", "⚡ Wake-on-LAN senden", true},
      {"", "", true},
      {"open_chat", "💬 Chat", true},
      {"open_files", "📁 Dateien", true},
      {"open_knowledge", "📖 KnowledgeBase", true},
      {"", "", true},
      {"show_window", "Fenster anzeigen", true},
      {"quit", "Beenden", true},
  };
  desktop::TrayMenu menu = system_tray_menu(std::nullopt);
  EXPECT_EQ(menu.tooltip, "Lunvor");
  ASSERT_EQ(menu.items.size(), std::size(expected));
  for (size_t i = 0; i < menu.items.size(); ++i) {
    SCOPED_TRACE("position " + std::to_string(i + 1));
    EXPECT_EQ(menu.items[i].id, expected[i].id);
    EXPECT_EQ(menu.items[i].text, expected[i].text);
    EXPECT_EQ(menu.items[i].is_separator(), expected[i].id.empty());
    if (!menu.items[i].is_separator()) {
      EXPECT_EQ(menu.items[i].enabled, expected[i].enabled);
    }
  }
}

TEST(Tray, BuiltWithTheDefaultWindowIconAndRoutesSelections) {
  Fixture f;
  desktop::RgbaImage icon{32, 32, std::vector<uint8_t>(32 * 32 * 4, 0x7F)};
  f.app->icon = icon;
  ASSERT_TRUE(build_system_tray(f.app).has_value());
  ASSERT_TRUE(f.app->tray.has_value());
  EXPECT_EQ(f.app->tray->icon.width, 32u);
  EXPECT_EQ(f.app->tray->icon.rgba, icon.rgba);
  EXPECT_EQ(f.app->tray->items.size(), 10u);

  f.app->tray_handler("show_window");
  EXPECT_EQ(f.app->window->requests(), (Strings{"show", "unminimize", "focus"}));
}

TEST(Tray, BuildFailureIsReturned) {
  Fixture f;
  f.app->tray_error = "no tray here";
  auto built = build_system_tray(f.app);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "no tray here");
}

TEST(Tray, SelectionActions) {
  const std::string tally =
      "eval:window.QuarnNative && window.QuarnNative.bookQuickTally && "
      "window.QuarnNative.bookQuickTally();";
  struct Case {
    std::string id;
    Strings requests;
    bool exits;
  };
  const Case cases[] = {
      {"tally_plus_one", {tally}, false},  // not shown, not focused
      {"open_chat", {"show", "eval:window.location.pathname = '/chat';"}, false},
      {"open_files", {"show", "eval:window.location.pathname = '/files';"}, false},
      {"open_knowledge", {"show", "eval:window.location.pathname = '/knowledge';"}, false},
      {"show_window", {"show", "unminimize", "focus"}, false},
      {"quit", {}, true},
      {"status", {}, false},
      {"Quit", {}, false},
      {"show_window ", {}, false},
      {"", {}, false},
  };
  for (bool window_fails : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE("'" + c.id + "'" + (window_fails ? " with failing window" : ""));
      testing::FakeApp app;
      app.window->fail_all = window_fails;
      on_tray_menu_event(app, c.id);
      Strings expected = c.requests;
      // A window that cannot tell its page: the entry goes to the server natively.
      if (window_fails && c.id.starts_with("open_")) {
        expected[1] = "load:https://server.example/" + c.id.substr(5);
      }
      EXPECT_EQ(app.window->requests(), expected);
      EXPECT_EQ(app.exit_code, c.exits ? std::optional<int>(0) : std::nullopt);
    }
  }
}

// On the embedded connection page the navigation entries have no page to go
// to: they bring the window to the front and leave the page as it is. The
// other entries act as on a server page.
TEST(Tray, NavigationOnTheConnectionPageStaysThere) {
  const Strings front = {"show", "unminimize", "focus"};
  const std::pair<std::string, Strings> cases[] = {
      {"open_chat", front},
      {"open_files", front},
      {"open_knowledge", front},
      {"show_window", front},
      {"tally_plus_one",
       {"eval:window.QuarnNative && window.QuarnNative.bookQuickTally && "
        "window.QuarnNative.bookQuickTally();"}},
  };
  for (const char* url : {"lunvor://localhost/index.html", "lunvor://localhost/chat"}) {
    for (const auto& [id, requests] : cases) {
      SCOPED_TRACE(std::string(url) + " " + id);
      testing::FakeApp app;
      app.window->url = url;
      on_tray_menu_event(app, id);
      EXPECT_EQ(app.window->requests(), requests);
    }
  }
  // Only the shell's own scheme counts as the local page.
  for (const char* url :
       {"https://lunvor.example/lunvor://x", "https://lunvor.example/?lunvor:x"}) {
    SCOPED_TRACE(url);
    testing::FakeApp app;
    app.trusted_origins = {"https://lunvor.example"};
    app.window->url = url;
    on_tray_menu_event(app, "open_files");
    EXPECT_EQ(app.window->requests(),
              (Strings{"show", "eval:window.location.pathname = '/files';"}));
  }
}

// The navigation entries by the standing of the page shown: a trusted page
// gets the path script; any other remote page (a foreign site, whose path is
// not the server's, or one that holds its script busy) is left for the
// confirmed server's address, loaded natively.
TEST(Tray, NavigationByTheStandingOfThePage) {
  const std::vector<std::string> trusted = {"http://192.168.1.50:5001", "https://app.home.example"};
  struct Case {
    const char* what;
    std::string url;
    std::vector<std::string> trusted_origins;
    std::string second_request;  // after "show"
  } cases[] = {
      {"the confirmed server", "http://192.168.1.50:5001/files", trusted,
       "eval:window.location.pathname = '/chat';"},
      {"an origin of its site it redirected to", "https://app.home.example/", trusted,
       "eval:window.location.pathname = '/chat';"},
      {"a foreign page", "https://evil.example/chat", trusted,
       "load:http://192.168.1.50:5001/chat"},
      {"another port of the server's host", "http://192.168.1.50:5002/", trusted,
       "load:http://192.168.1.50:5001/chat"},
      {"an error page with no address", "", trusted, "load:http://192.168.1.50:5001/chat"},
      {"a foreign page before any server was confirmed", "https://evil.example/", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeApp app;
    app.trusted_origins = c.trusted_origins;
    app.window->url = c.url;
    on_tray_menu_event(app, "open_chat");
    Strings expected = {"show"};
    if (!c.second_request.empty()) expected.push_back(c.second_request);
    EXPECT_EQ(app.window->requests(), expected);
  }
  // Each entry with its own path.
  for (const auto& [id, path] :
       {std::pair{"open_files", "/files"}, {"open_knowledge", "/knowledge"}}) {
    testing::FakeApp app;
    app.window->url = "https://evil.example/x";
    on_tray_menu_event(app, id);
    EXPECT_EQ(app.window->requests(),
              (Strings{"show", "load:https://server.example" + std::string(path)}));
  }
}

TEST(Tray, WindowActionsWithoutMainWindowDoNothing) {
  for (const char* id :
       {"tally_plus_one", "open_chat", "open_files", "open_knowledge", "show_window"}) {
    SCOPED_TRACE(id);
    testing::FakeApp app;
    app.window = std::make_shared<testing::FakeWindow>("settings");
    on_tray_menu_event(app, id);
    EXPECT_TRUE(app.window->requests().empty());
    EXPECT_FALSE(app.exit_code.has_value());
  }
}

// The Wake-on-LAN entry sends for real, so it only ever runs inside a private
// network namespace. Returns 0 when the broadcast MAC packet arrived on port 9
// and the window saw no request.
int wol_entry_in_namespace(bool expect_packet, std::string& out) {
  int listener = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(9);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return 2;
  timeval tv{expect_packet ? 5 : 0, expect_packet ? 0 : 200000};
  ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  testing::FakeApp app;
  on_tray_menu_event(app, "wol");
  uint8_t buf[256];
  ssize_t n = ::recv(listener, buf, sizeof buf, 0);
  ::close(listener);
  if (!app.window->requests().empty() || app.exit_code) {
    out = "the window or the process was touched";
    return 3;
  }
  if (!expect_packet) return n < 0 ? 0 : 4;
  if (n != 102) {
    out = "received " + std::to_string(n);
    return 5;
  }
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] != 0xFF) return 6;
  }
  return 0;
}

TEST(Tray, WakeOnLanEntryInsidePrivateNamespace) {
  for (bool routed : {true, false}) {
    SCOPED_TRACE(routed ? "with a broadcast route" : "loopback only: the send fails silently");
    auto outcome = testing::run_in_private_netns(
        [&](std::string& out) { return wol_entry_in_namespace(routed, out); }, routed);
    LUNVOR_NEED_NETNS(outcome);
    EXPECT_EQ(outcome->exit_code, 0) << outcome->output;
  }
}

}  // namespace
}  // namespace lunvor
