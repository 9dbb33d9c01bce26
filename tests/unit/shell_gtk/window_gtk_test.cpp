// The shell's GTK window: every request may come from any thread and runs on
// the main thread in the order issued; the focus question from another thread
// waits for the main thread's answer, and fails instead of hanging once the
// loop has ended.

#include "shell/gtk/window_gtk.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "config/app_context.h"
#include "shell/gtk/main_queue.h"

namespace lunvor::shell::gtk {
namespace {

class GtkWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  void SetUp() override {
    queue.bind_current_thread();
    config::WindowConfig settings;
    settings.label = "main";
    settings.title = "Lunvor";
    settings.width = 640;
    settings.height = 400;
    settings.min_width = 320;
    settings.min_height = 200;
    settings.center = true;
    view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    window = GtkMainWindow::create(settings, view, queue, [this] { destroyed = true; });
  }

  void TearDown() override {
    if (!destroyed) window->destroy();
    spin_until([] { return false; }, std::chrono::milliseconds(50));
  }

  /// Runs the main loop until `done` holds or the time is up.
  template <typename Done>
  bool spin_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  GtkWidget* toplevel() const { return gtk_widget_get_toplevel(GTK_WIDGET(view)); }

  MainQueue queue;
  WebKitWebView* view = nullptr;
  std::shared_ptr<GtkMainWindow> window;
  bool destroyed = false;
};

TEST_F(GtkWindowTest, RequestsFromAnotherThreadRunOnTheMainThreadInOrder) {
  const std::thread::id main_thread = std::this_thread::get_id();
  std::vector<std::string> seen;  // touched on the main thread only
  std::atomic<bool> done = false;
  Result<bool> focused = fail("not asked");
  std::thread worker([&] {
    auto note = [&](std::string what) {
      queue.post([&, what] {
        bool visible = gtk_widget_get_visible(toplevel());
        bool on_main = std::this_thread::get_id() == main_thread;
        seen.push_back(what + (visible ? " visible" : " hidden") + (on_main ? "" : " OFF-MAIN"));
      });
    };
    EXPECT_TRUE(window->hide().has_value());
    note("after hide");
    EXPECT_TRUE(window->show().has_value());
    note("after show");
    EXPECT_TRUE(window->unminimize().has_value());
    EXPECT_TRUE(window->set_focus().has_value());
    EXPECT_TRUE(window->eval("document.title = 'x'").has_value());
    focused = window->is_focused();  // waits for the main thread
    note("after focus question");
    done = true;
  });
  ASSERT_TRUE(spin_until([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(spin_until([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"after hide hidden", "after show visible",
                                            "after focus question visible"}));
  EXPECT_TRUE(focused.has_value()) << focused.error();
}

TEST_F(GtkWindowTest, FocusQuestionFailsInsteadOfWaitingOnceTheLoopHasEnded) {
  queue.close();
  Result<bool> focused = true;
  Result<void> shown;
  std::thread worker([&] {
    focused = window->is_focused();
    shown = window->show();
  });
  worker.join();  // no main loop runs: the answer must come without it
  ASSERT_FALSE(focused.has_value());
  EXPECT_EQ(focused.error(), "the main loop has ended");
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error(), "the main loop has ended");
}

TEST_F(GtkWindowTest, CloseRequestReachesTheHandlerWhichMayKeepTheWindow) {
  int close_requests = 0;
  bool keep = true;
  window->on_window_event([&](desktop::WindowEvent& event) {
    if (event.kind() != desktop::WindowEvent::Kind::CloseRequested) return;
    ++close_requests;
    if (keep) event.prevent_close();
  });
  gtk_window_close(GTK_WINDOW(toplevel()));
  ASSERT_TRUE(spin_until([&] { return close_requests == 1; }));
  spin_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_FALSE(destroyed) << "the handler kept it";

  keep = false;
  gtk_window_close(GTK_WINDOW(toplevel()));
  ASSERT_TRUE(spin_until([&] { return destroyed; }));
  EXPECT_EQ(close_requests, 2);
  auto shown = window->show();
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error(), "window is gone");
}

// A new view takes the old one's place (the app past its memory ceiling):
// the old view is gone before the new one is made, also while something
// else still holds a reference to it, and the window's requests reach the
// new view.
TEST_F(GtkWindowTest, ReplacedViewGoesBeforeTheNewOneIsMadeAndRequestsReachTheNewOne) {
  WebKitWebView* old_view = view;
  g_object_ref(old_view);  // held elsewhere, as an unfinished call of the engine may
  WebKitWebView* followed = old_view;
  g_object_add_weak_pointer(G_OBJECT(old_view), reinterpret_cast<gpointer*>(&followed));
  bool old_gone_first = false;
  window->replace_view([&] {
    old_gone_first = followed == nullptr;
    view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    return view;
  });
  EXPECT_TRUE(old_gone_first);
  EXPECT_NE(view, old_view);
  EXPECT_EQ(window->view(), view);
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(view)), toplevel());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(view)));
  EXPECT_TRUE(window->visible());

  ASSERT_TRUE(window->load_url("about:blank").has_value());
  const char* uri = webkit_web_view_get_uri(view);
  EXPECT_STREQ(uri ? uri : "", "about:blank");
  EXPECT_EQ(webkit_web_view_get_uri(old_view), nullptr);
  g_object_unref(old_view);
}

TEST_F(GtkWindowTest, IconMustMatchItsSize) {
  EXPECT_FALSE(window->set_icon(desktop::RgbaImage{2, 2, std::vector<uint8_t>(15)}).has_value());
  EXPECT_TRUE(
      window->set_icon(desktop::RgbaImage{2, 2, std::vector<uint8_t>(16, 0xff)}).has_value());
  EXPECT_NE(gtk_window_get_icon(GTK_WINDOW(toplevel())), nullptr);
}

}  // namespace
}  // namespace lunvor::shell::gtk
