// The local page and the tray against web content, end to end. A foreign page
// can neither navigate the window to the local page nor frame it; the
// server's own pages may still open it, and an unknown local path shows a
// short plain text. The tray's navigation entries lead a window that shows a
// foreign page (also one stuck in a dialog loop) to the confirmed server.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "desktop_session.h"
#include "e2e.h"
#include "test_server.h"

namespace lunvor::e2e {
namespace {

using testing::TestServer;

// A page with one plain link over the whole page; it reports once it shows.
constexpr const char* kLinkPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>
<a href="@HREF@" style="position:fixed;inset:0;display:block">weiter</a>
<script>report('shown' + location.pathname, 'yes');</script>
</body></html>
)HTML";

// The foreign page: the local page in a frame over the top half, a link to it
// over the bottom half, and a script that sends the window there at once. A
// key press reports what the frame holds (its own blank document, readable
// by this page, or a page of another origin) and leaves for /after, which can
// only happen while this page is still shown.
constexpr const char* kReachForLocal = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>
<iframe id="frame" src="lunvor://localhost/index.html"
        style="position:fixed;left:0;top:0;width:100%;height:50%;border:0"></iframe>
<a href="lunvor://localhost/" style="position:fixed;left:0;top:50%;width:100%;height:50%;display:block">lokal</a>
<script>
  location.href = 'lunvor://localhost/index.html';
  report('shown' + location.pathname, 'yes');
  window.addEventListener('keydown', () => {
    let frame;
    try {
      frame = document.getElementById('frame').contentWindow.location.href;
    } catch (error) {
      frame = 'another origin';
    }
    report('frame', frame).then(() => { location.href = '/after'; });
  }, { once: true });
</script>
</body></html>
)HTML";

struct Session {
  TestServer server;                // the user's server, 127.0.0.1
  TestServer foreign{"127.0.0.2"};  // another site
  Profile profile;
  std::unique_ptr<App> app;

  /// Starts the app and confirms the server, whose start page is `page`;
  /// true once that page shows.
  bool start(const std::string& page) {
    server.add_page("/", page);
    app = App::start(profile);
    return app->wait_for_window() && wait_for_page_text(*app, "Verbinden") &&
           connect_to(*app, server.origin()) && server.wait_for_result("shown/", kTimeout);
  }

  /// One click at (x, y) given as fractions of the window's size.
  bool click_at(double x, double y) {
    auto geometry = app->geometry();
    return geometry && click(app->window(), static_cast<int>(geometry->width * x),
                             static_cast<int>(geometry->height * y));
  }
};

TEST(WebBoundaryE2E, ForeignPageCannotNavigateToOrFrameTheLocalPage) {
  Session s;
  s.foreign.add_page("/foreign", kReachForLocal);
  s.foreign.add_page("/after", with(kLinkPage, "@HREF@", "/"));
  ASSERT_TRUE(s.start(with(kLinkPage, "@HREF@", s.foreign.origin() + "/foreign")))
      << s.app->output();

  ASSERT_TRUE(s.click_at(0.5, 0.5));
  ASSERT_TRUE(s.foreign.wait_for_result("shown/foreign", kTimeout).has_value()) << s.app->output();
  // The link to the local page, then a key: the page that takes the key is
  // still the foreign one, and its frame never left its blank document.
  ASSERT_TRUE(s.click_at(0.5, 0.75));
  ASSERT_TRUE(key("x"));
  EXPECT_EQ(s.foreign.wait_for_result("frame", kTimeout),
            std::optional<std::string>(R"("about:blank")"))
      << s.app->output();
  EXPECT_TRUE(s.foreign.wait_for_result("shown/after", kTimeout).has_value()) << s.app->output();
  EXPECT_TRUE(s.app->running()) << s.app->output();
}

// The server's page opens the local page (the way back to the connection
// page); a local path that does not exist shows only a short plain text, and
// so does the local page in a frame of the server's page.
constexpr const char* kFramePage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>
<iframe src="@SRC@" style="position:fixed;inset:0;width:100%;height:100%;border:0"
        onload="report('shown/', 'yes')"></iframe>
</body></html>
)HTML";

TEST(WebBoundaryE2E, ServerPageMayOpenTheLocalPageUnknownPathsAreText) {
  struct Case {
    std::string page;
    bool click;
    const char* shown;
  } cases[] = {
      {with(kLinkPage, "@HREF@", "lunvor://localhost/index.html"), true, "Verbinden"},
      {with(kLinkPage, "@HREF@", "lunvor://localhost/nicht-da%3Cb%3Efett%3C/b%3E"), true,
       "asset not found: /nicht-da"},
      {with(kFramePage, "@SRC@", "lunvor://localhost/index.html"), false,
       "asset not found: /index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    Session s;
    ASSERT_TRUE(s.start(c.page)) << s.app->output();
    if (c.click) {
      ASSERT_TRUE(s.click_at(0.5, 0.5));
    }
    auto text = wait_for_page_text(*s.app, c.shown);
    ASSERT_TRUE(text.has_value()) << s.app->output();
    EXPECT_NE(text->find(c.shown), std::string::npos) << *text << s.app->output();
    if (std::string(c.shown) != "Verbinden") {
      // One line of text, no page of the engine around it.
      EXPECT_EQ(text->find('\n'), std::string::npos) << *text;
      EXPECT_EQ(text->find("Verbinden"), std::string::npos) << *text;
    }
  }
}

// A foreign page that shows dialogs without end once it has reported.
constexpr const char* kDialogLoop = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>gefangen
<script>
  report('shown' + location.pathname, 'yes').then(() => { for (;;) alert('gefangen'); });
</script>
</body></html>
)HTML";

TEST(WebBoundaryE2E, TrayChatOnAForeignPageGoesToTheConfirmedServer) {
  ASSERT_TRUE(ensure_test_bus_helper());
  Session s;
  s.foreign.add_page("/foreign", with(kLinkPage, "@HREF@", "/loop"));
  s.foreign.add_page("/loop", kDialogLoop);
  s.server.add_page("/chat", with(kLinkPage, "@HREF@", s.foreign.origin() + "/foreign"));
  ASSERT_TRUE(s.start(with(kLinkPage, "@HREF@", s.foreign.origin() + "/foreign")))
      << s.app->output();
  ASSERT_TRUE(wait_until([] {
    return test_bus_text("TrayMenu").value_or("").find("💬 Chat") != std::string::npos;
  })) << s.app->output();
  auto chats = [&] {
    int count = 0;
    for (const auto& request : s.server.requests()) count += request.path == "/chat";
    return count;
  };

  // A plain foreign page.
  ASSERT_TRUE(s.click_at(0.5, 0.5));
  ASSERT_TRUE(s.foreign.wait_for_result("shown/foreign", kTimeout).has_value()) << s.app->output();
  ASSERT_TRUE(click_tray_item("💬 Chat"));
  ASSERT_TRUE(s.server.wait_for_result("shown/chat", kTimeout).has_value()) << s.app->output();
  EXPECT_EQ(chats(), 1);
  EXPECT_FALSE(s.foreign.wait_for_request("/chat", std::chrono::milliseconds(0)));

  // A foreign page stuck in a loop of dialogs.
  s.foreign.clear();
  ASSERT_TRUE(s.click_at(0.5, 0.5));
  ASSERT_TRUE(s.foreign.wait_for_result("shown/foreign", kTimeout).has_value());
  ASSERT_TRUE(s.click_at(0.5, 0.5));
  ASSERT_TRUE(s.foreign.wait_for_result("shown/loop", kTimeout).has_value()) << s.app->output();
  ASSERT_TRUE(click_tray_item("💬 Chat"));
  EXPECT_TRUE(wait_until([&] { return chats() == 2; })) << s.app->output();
  EXPECT_TRUE(s.app->running()) << s.app->output();
}

}  // namespace
}  // namespace lunvor::e2e
