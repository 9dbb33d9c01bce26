// Handlers that act on window `main`: close-to-hide, the second start and a
// click on a notification, against a recording fake window.

#include "window/window.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../support/fake_desktop.h"
#include "window/notification_action.h"

namespace lunvor {
namespace {

using Strings = std::vector<std::string>;
using Kind = desktop::WindowEvent::Kind;

TEST(Window, OnlyCloseRequestsArePreventedAndHide) {
  struct Case {
    Kind kind;
    bool window_fails;
    bool prevented;
    Strings requests;
  };
  const Case cases[] = {
      {Kind::CloseRequested, false, true, {"hide"}},
      // A failing hide still leaves the close prevented.
      {Kind::CloseRequested, true, true, {"hide"}},
      {Kind::Focused, false, false, {}},
      {Kind::Unfocused, false, false, {}},
      {Kind::Other, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    testing::FakeWindow window;
    window.fail_all = c.window_fails;
    desktop::WindowEvent event(c.kind);
    on_main_window_event(window, event);
    EXPECT_EQ(event.close_prevented(), c.prevented);
    EXPECT_EQ(window.requests(), c.requests);
  }
}

TEST(Window, EveryCloseRequestHides) {
  testing::FakeWindow window;
  for (int i = 0; i < 3; ++i) {
    desktop::WindowEvent event(Kind::CloseRequested);
    on_main_window_event(window, event);
    EXPECT_TRUE(event.close_prevented());
  }
  EXPECT_EQ(window.requests(), (Strings{"hide", "hide", "hide"}));
}

// on_second_instance and on_notification_action bring the window back alike.
TEST(Window, BringBackHandlers) {
  const std::vector<std::pair<std::string, std::function<void(testing::FakeApp&)>>> handlers = {
      {"second instance",
       [](testing::FakeApp& app) {
         on_second_instance(app, {"lunvor-desktop", "--flag", "https://elsewhere.test/"}, "/tmp");
       }},
      {"notification action", [](testing::FakeApp& app) { on_notification_action(app); }},
  };
  struct Case {
    std::string label;  // label of the only window
    bool window_fails;
    Strings requests;
  };
  const Case cases[] = {
      {"main", false, {"show", "unminimize", "focus"}},
      // Each failure is ignored and the next request still goes out.
      {"main", true, {"show", "unminimize", "focus"}},
      {"other", false, {}},
  };
  for (const auto& [name, handler] : handlers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(name + " / window " + c.label + (c.window_fails ? " failing" : ""));
      testing::FakeApp app;
      app.window = std::make_shared<testing::FakeWindow>(c.label);
      app.window->fail_all = c.window_fails;
      handler(app);
      EXPECT_EQ(app.window->requests(), c.requests);
      EXPECT_FALSE(app.exit_code.has_value());
    }
  }
  // No window at all.
  testing::FakeApp bare;
  bare.window = nullptr;
  on_second_instance(bare, {}, "");
  on_notification_action(bare);
}

// A notification about a file (a finished download) shows that file in its
// folder and leaves the window as it is; a failure of the opener is ignored.
TEST(Window, NotificationAboutAFileRevealsItInsteadOfTheWindow) {
  for (bool opener_fails : {false, true}) {
    SCOPED_TRACE(opener_fails ? "opener failing" : "opener working");
    testing::FakeApp app;
    if (opener_fails) app.links.fail_with = "no file manager";
    on_notification_action(app, "/home/anna/Downloads/bericht (1).pdf");
    EXPECT_EQ(app.links.revealed,
              opener_fails ? Strings{} : Strings{"/home/anna/Downloads/bericht (1).pdf"});
    EXPECT_EQ(app.window->requests(), Strings{});
  }
  testing::FakeApp app;
  on_notification_action(app, "");
  EXPECT_EQ(app.links.revealed, Strings{});
  EXPECT_EQ(app.window->requests(), (Strings{"show", "unminimize", "focus"}));
}

// The notification service calls the handler on a thread of its own; the
// file is revealed, and the window brought back, on the main thread only.
TEST(Window, NotificationActionActsOnTheMainThread) {
  const std::string file = "/home/anna/Downloads/bericht.pdf";
  testing::FakeApp app;
  app.hold_posted = true;
  std::thread service([&] {
    on_notification_action(app, file);
    on_notification_action(app);
  });
  service.join();
  // Nothing happened on the service's thread.
  EXPECT_EQ(app.links.reveal_threads.size(), 0u);
  EXPECT_EQ(app.window->requests(), Strings{});

  EXPECT_EQ(app.run_posted(), 2u);  // the test's thread is the main thread
  EXPECT_EQ(app.links.revealed, Strings{file});
  EXPECT_EQ(app.links.reveal_threads, std::vector{std::this_thread::get_id()});
  EXPECT_EQ(app.window->requests(), (Strings{"show", "unminimize", "focus"}));
}

}  // namespace
}  // namespace lunvor
