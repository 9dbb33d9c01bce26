#pragma once
// The reaction to the user's action on a delivered desktop notification.

#include "desktop/desktop.h"

namespace lunvor {

/// Registered once with the desktop notifications service: whatever the user
/// did to the notification (a click included), asks window `main` to show,
/// unminimize and take the focus, ignoring every failure. Does nothing when
/// the window does not exist.
void on_notification_action(desktop::AppHandle& app);

}  // namespace lunvor
