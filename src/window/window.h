#pragma once
// Behaviour of window `main`: a close request only hides it, and a second
// start of the program brings it back.

#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop.h"

namespace lunvor {

/// The label of the application's one window.
inline constexpr std::string_view kMainWindowLabel = "main";

/// The window-event handler of window `main`: on a close request it prevents
/// the close and asks the window to hide (a failed hide is ignored); every
/// other event is left alone. It reads no state, so the window hides on every
/// close request whatever the keep-alive flag says.
void on_main_window_event(desktop::Window& window, desktop::WindowEvent& event);

/// The single-instance hand-over handler: ignores the new launch's arguments
/// and working directory and asks window `main` to show, unminimize and take
/// the focus. A no-op when the window does not exist.
void on_second_instance(desktop::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);

/// Asks `window` to show, then to unminimize, then to take the focus; each
/// failure is ignored and the next request is still issued.
void show_unminimize_focus(desktop::Window& window);

}  // namespace lunvor
