#include "shell/gtk/recovery_gtk.h"

#include <utility>

#include "shell/gtk/navigation_policy.h"

namespace lunvor::shell::gtk {

namespace {

constexpr const char* kStateKey = "lunvor-recovery";

struct RecoveryState {
  RecoveryHooks hooks;
  CrashRecovery recovery;
};

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  // A crash or the memory ceiling (the engine's, or the app's watch, which
  // kills). An end asked for through the API is the app's own, not a fault:
  // the app ends a foreign page's web process itself when it leaves that page
  // for a navigation of its own (leave_page_for, the tray's pages) and loads
  // the new page right after. Nothing is to be reloaded or shown then.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* state = static_cast<RecoveryState*>(data);
  const CrashRecovery::Step step =
      state->recovery.on_web_process_ended(CrashRecovery::Clock::now(), state->hooks.pages());
  // A new web content process starts for this load, the app's own (the
  // connection page too, whatever page was shown).
  load_app_url(view, step.load);
  if (std::string line = recovery_notice_text(step.notice); !line.empty() && state->hooks.notify)
    state->hooks.notify(line);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED)  // finished: also failed
    static_cast<RecoveryState*>(data)->recovery.on_load_ended();
}

}  // namespace

void recover_web_process_deaths(WebKitWebView* view, RecoveryHooks hooks) {
  auto* state = new RecoveryState{std::move(hooks), {}};
  // The view owns the state; its signal handlers go before its data does.
  g_object_set_data_full(G_OBJECT(view), kStateKey, state,
                         [](gpointer data) { delete static_cast<RecoveryState*>(data); });
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
}

}  // namespace lunvor::shell::gtk
