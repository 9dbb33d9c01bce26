// Brings window `main` back when the user acts on one of our notifications,
// or shows the file that a notification is about.

#include "window/notification_action.h"

#include "window/window.h"

namespace lunvor {

void on_notification_action(desktop::AppHandle& app, const std::string& file) {
  // The notification service calls this on a thread of its own; the opener
  // and the window belong to the main thread. The handle lives until the
  // process ends, so the posted work may refer to it.
  app.run_on_main([&app, file] {
    if (!file.empty()) {
      (void)app.opener().reveal_item(file);  // no one to tell of a failure
      return;
    }
    if (auto window = app.get_window(kMainWindowLabel)) show_unminimize_focus(*window);
  });
}

}  // namespace lunvor
