#pragma once
// The reaction to the user's action on a delivered desktop notification.

#include <string>

#include "desktop/desktop.h"

namespace lunvor {

/// Registered once with the desktop notifications service, which may call it
/// on any thread; everything it does runs on the main thread, posted through
/// `app` (which must live until the process ends). For a notification about a
/// file (`file` not empty: a finished download) it shows that file in its
/// folder through the link opener. For every other one, whatever the user did
/// to it (a click included), it asks window `main` to show, unminimize and
/// take the focus, ignoring every failure, and does nothing when the window
/// does not exist.
void on_notification_action(desktop::AppHandle& app, const std::string& file = {});

}  // namespace lunvor
