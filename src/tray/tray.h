#pragma once
// The tray icon and its menu: quick actions and the way back to the hidden
// window.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/desktop.h"

namespace lunvor {

/// The scripts that the menu runs in the page of window `main`.
inline constexpr std::string_view kTallyScript =
    "window.QuarnNative && window.QuarnNative.bookQuickTally && "
    "window.QuarnNative.bookQuickTally();";
inline constexpr std::string_view kOpenChatScript = "window.location.pathname = '/chat';";
inline constexpr std::string_view kOpenFilesScript = "window.location.pathname = '/files';";
inline constexpr std::string_view kOpenKnowledgeScript = "window.location.pathname = '/knowledge';";

/// The tray's description: the ten menu entries top to bottom (the status
/// line disabled, two separators), the tooltip "Lunvor" and `icon` as the
/// picture when there is one.
desktop::TrayMenu system_tray_menu(std::optional<desktop::RgbaImage> icon);

/// Builds the tray through the application handle with the application's
/// default window icon and routes menu selections to on_tray_menu_event.
/// Returns the first error met; the caller treats it as fatal.
Result<void> build_system_tray(std::shared_ptr<desktop::AppHandle> app);

/// Acts on the chosen menu item `id` (compared exactly): the tally script
/// without showing the window, a Wake-on-LAN broadcast whose outcome is
/// dropped, the three navigation scripts after a show (on the embedded
/// connection page instead show/unminimize/focus only; on a page that is
/// neither local nor trusted, a show and a native load of the confirmed
/// server's origin with the path: /chat, /files, /knowledge), show/unminimize/focus,
/// or exit with status 0. Other ids, the status line included, do nothing;
/// so does every window action when window `main` does not exist. Failures
/// are ignored.
void on_tray_menu_event(desktop::AppHandle& app, const std::string& id);

}  // namespace lunvor
