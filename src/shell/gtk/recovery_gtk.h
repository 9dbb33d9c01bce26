#pragma once
// The window outlives its web content. The web engine runs each view's pages
// in helper processes; when the view's process ends (a crash, or a memory
// ceiling) the view would stay frozen on its last picture. Here the window
// loads a page again as CrashRecovery decides, and the user gets one
// notification per recovery. Everything the window holds natively (trust,
// the notification stream, the tray, whether the window is shown) is left as
// it is: a hidden window recovers hidden.
//
// The memory watch (memory_ceiling_gtk.h) tells of every process it stopped,
// also of one that runs no page of the view (a worker's, the network
// process); each counts towards settling the window on the connection page.
// When the app's own process passes the ceiling, the view is replaced by a
// new one: the old view's session history, which the engine keeps in this
// process, goes with it.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/crash_recovery.h"
#include "shell/gtk/memory_ceiling_gtk.h"

namespace lunvor::shell::gtk {

struct RecoveryHooks {
  /// The window's pages at the moment of a stop.
  std::function<CrashRecovery::Pages()> pages;
  /// Shows the notification line of a recovery.
  std::function<void(const std::string& line)> notify;
  /// Puts a new view, set up as the first one (it calls follow), in the
  /// window in place of the old one, which goes, and has it load `url`.
  std::function<void(const std::string& url)> replace_view;
};

/// The recovery of one window, across the views it holds one after another.
/// Main thread only; lives as long as the window.
class WindowRecovery {
 public:
  explicit WindowRecovery(RecoveryHooks hooks) : m_hooks(std::move(hooks)) {}
  ~WindowRecovery();
  WindowRecovery(const WindowRecovery&) = delete;
  WindowRecovery& operator=(const WindowRecovery&) = delete;

  /// `view` is the window's view from now on: the end of its web content
  /// process is recovered and its loads are followed (the old view's no more).
  void follow(WebKitWebView* view);

  /// The memory watch stopped one of the engine's processes.
  void on_watch_stopped(StoppedProcess process);
  /// The app's own process passed the ceiling.
  void on_app_over_ceiling();

 private:
  void carry_out(CrashRecovery::Stop stop);
  void unfollow();
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  RecoveryHooks m_hooks;
  CrashRecovery m_recovery;
  WebKitWebView* m_view = nullptr;  // the followed view; cleared by GLib when it goes
};

}  // namespace lunvor::shell::gtk
