#pragma once
// One GTK window holding one webview: the desktop::Window of the GTK backend.
// Requests may come from any thread; they run on the main thread in the order
// issued (at once when issued on the main thread).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "config/app_context.h"
#include "desktop/desktop.h"
#include "shell/gtk/main_queue.h"

namespace lunvor::shell::gtk {

class GtkMainWindow final : public desktop::Window,
                            public std::enable_shared_from_this<GtkMainWindow> {
 public:
  /// Creates the window from its settings with `view` inside (main thread).
  /// `on_destroyed` runs on the main thread when the window is gone.
  static std::shared_ptr<GtkMainWindow> create(const config::WindowConfig& settings,
                                               WebKitWebView* view, MainQueue& queue,
                                               std::function<void()> on_destroyed);
  ~GtkMainWindow() override;

  std::string label() const override { return m_label; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<void> set_icon(desktop::RgbaImage image) override;
  Result<void> eval(std::string script) override;
  Result<void> load_url(std::string url) override;
  Result<bool> is_focused() override;
  Result<std::string> page_url() override;
  void on_window_event(std::function<void(desktop::WindowEvent&)> handler) override;

  /// Main thread only: the webview, or nullptr once the window is gone.
  WebKitWebView* view() const { return m_view; }
  /// Main thread only: destroys the window's view, then shows the one that
  /// `make_view` returns (a floating reference) in its place; the window and
  /// its state (shown, focus, size) stay. No-op once the window is gone.
  void replace_view(const std::function<WebKitWebView*()>& make_view);
  /// Main thread only: whether the window is shown (not hidden in the tray).
  bool visible() const;
  /// Main thread only: destroys the window (at exit).
  void destroy();
  /// Main thread only: runs `action` on the main thread when the user presses
  /// `key` with `modifiers` in the window, before the page sees the key.
  void add_shortcut(guint key, GdkModifierType modifiers, std::function<void()> action);

 private:
  GtkMainWindow(std::string label, MainQueue& queue, std::function<void()> on_destroyed)
      : m_label(std::move(label)), m_queue(queue), m_on_destroyed(std::move(on_destroyed)) {}

  /// Runs `op` on the main thread (now, or posted in order); fails when the
  /// window is already gone.
  Result<void> request(std::function<void(GtkMainWindow&)> op);
  void emit(desktop::WindowEvent::Kind kind, bool* prevented);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  std::string m_label;
  MainQueue& m_queue;
  std::function<void()> m_on_destroyed;
  GtkWidget* m_window = nullptr;    // main thread only; nullptr once destroyed
  WebKitWebView* m_view = nullptr;  // owned by m_window
  std::atomic<bool> m_gone{false};
  std::function<void(desktop::WindowEvent&)> m_handler;  // main thread only
};

}  // namespace lunvor::shell::gtk
