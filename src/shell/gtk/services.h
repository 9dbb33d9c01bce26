#pragma once
// Factories of the desktop services that the GTK application handle owns.
// Each lives in its own backend file (notifications_gtk.cpp, opener_gtk.cpp,
// tray_gtk.cpp); the header itself includes no toolkit header.

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "desktop/desktop.h"

namespace lunvor::shell::gtk {

/// Desktop notifications sent in the name of `app_name` (freedesktop
/// notification service on the session bus, asynchronously).
std::unique_ptr<desktop::Notifications> make_notifications(std::string app_name);

class MainQueue;

/// Hands URLs to the desktop's default handler (GIO) and shows files in the
/// desktop's file manager (org.freedesktop.FileManager1 on the session bus).
/// It may be called on any thread; its GIO work runs on the main thread of
/// `queue` (a call from another thread is posted there, and fails once the
/// main loop has ended).
std::unique_ptr<desktop::LinkOpener> make_link_opener(MainQueue& queue);

/// Builds the tray icon with its menu. The returned handle keeps the tray
/// alive; `on_event` gets the id of a chosen item on the main thread.
Result<std::shared_ptr<void>> build_gtk_tray(desktop::TrayMenu menu,
                                             std::function<void(const std::string&)> on_event);

}  // namespace lunvor::shell::gtk
