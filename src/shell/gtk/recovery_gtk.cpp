#include "shell/gtk/recovery_gtk.h"

#include <utility>

#include "shell/gtk/navigation_policy.h"
#include "shell/shell.h"

namespace lunvor::shell::gtk {

using Stop = CrashRecovery::Stop;

WindowRecovery::~WindowRecovery() { unfollow(); }

void WindowRecovery::unfollow() {
  if (!m_view) return;
  g_signal_handlers_disconnect_by_data(m_view, this);
  g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
  m_view = nullptr;
}

void WindowRecovery::follow(WebKitWebView* view) {
  unfollow();
  m_view = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&m_view));
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

void WindowRecovery::on_watch_stopped(StoppedProcess process) {
  carry_out(process == StoppedProcess::WebContent ? Stop::WebContentStopped
                                                  : Stop::OtherProcessStopped);
}

void WindowRecovery::on_app_over_ceiling() { carry_out(Stop::AppOverCeiling); }

void WindowRecovery::carry_out(Stop stop) {
  const CrashRecovery::Step step =
      m_recovery.on_stop(CrashRecovery::Clock::now(), stop, m_hooks.pages());
  if (step.load) {
    if (stop == Stop::AppOverCeiling) {
      if (m_hooks.replace_view) m_hooks.replace_view(*step.load);
    } else if (m_view) {
      // After a watch stop the page may still run (its process was not the
      // one stopped): it ends before the connection page loads, so it cannot
      // navigate on by itself. An end asked for through the API is not
      // recovered.
      if (stop != Stop::ViewProcessEnded) webkit_web_view_terminate_web_process(m_view);
      // A new web content process starts for this load, the app's own (the
      // connection page too, whatever page was shown).
      load_app_url(m_view, *step.load);
    }
  }
  if (std::string line = recovery_notice_text(step.notice); !line.empty() && m_hooks.notify)
    m_hooks.notify(line);
}

void WindowRecovery::on_web_process_terminated(WebKitWebView*,
                                               WebKitWebProcessTerminationReason reason,
                                               gpointer data) {
  // A crash or a memory ceiling (the engine's, or the app's watch, which
  // kills). An end asked for through the API is the app's own, not a fault:
  // the app ends a page's web process itself when it leaves that page for a
  // navigation of its own (leave_page_for, the tray's pages, a recovery
  // above) and loads the new page right after. Nothing is to be done then.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  static_cast<WindowRecovery*>(data)->carry_out(Stop::ViewProcessEnded);
}

void WindowRecovery::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WindowRecovery*>(data);
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED)  // finished: also failed
    self->m_recovery.on_load_ended();
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    self->m_recovery.on_page_committed(uri && is_local_url(uri));
  }
}

}  // namespace lunvor::shell::gtk
