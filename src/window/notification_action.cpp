// Brings window `main` back when the user acts on one of our notifications.

#include "window/notification_action.h"

#include "window/window.h"

namespace lunvor {

void on_notification_action(desktop::AppHandle& app) {
  if (auto window = app.get_window(kMainWindowLabel)) show_unminimize_focus(*window);
}

}  // namespace lunvor
