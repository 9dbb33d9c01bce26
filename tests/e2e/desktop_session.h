#pragma once
// What the desktop-service end-to-end tests observe besides the window: the
// session's notification server and tray watcher (tools/test_bus_helper),
// the window's visibility and focus, Wake-on-LAN packets arriving inside the
// session's loopback-only network, and a recording default browser.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e.h"

namespace lunvor::e2e {

/// Makes sure the test bus helper owns its names on the session bus. The
/// session's hook normally starts it; otherwise one is started here and
/// stopped when the program ends.
bool ensure_test_bus_helper();

/// A text answer of the helper's control interface ("Notifications",
/// "TrayMenu").
std::optional<std::string> test_bus_text(const char* method);

/// Has the notification server report a click on notification `id`.
bool click_notification(uint32_t id);

/// Sets how the session's notification server behaves from now on: whether it
/// advertises "body-markup", the error text with which it refuses every
/// notification (empty: none) and how long it takes to answer one.
bool configure_notifications(bool body_markup, const std::string& error = "",
                             Millis delay = Millis(0));

/// How many times the notification server was asked for its capabilities.
std::optional<uint32_t> capability_queries();

/// With true, the notification server records every notification from now
/// on but holds its answer back until this is called with false, which gives
/// the held answers.
bool hold_notifications(bool hold);

/// How many notification answers the server holds back now.
std::optional<uint32_t> held_notifications();

/// Clicks the tray menu entry with this label through the menu that the
/// registered tray item exports. False when no such entry exists.
bool click_tray_item(const std::string& label);

/// A text property of the registered tray item ("IconName", "Title").
std::optional<std::string> tray_item_property(const char* name);

/// Waits until `done()` holds; false when `timeout` passes first.
bool wait_until(const std::function<bool()>& done, Millis timeout = kTimeout);

/// Whether the app's window is mapped (shown) now.
bool window_visible(const App& app);

/// Whether the app's window is the active window now and has the keyboard
/// focus.
bool window_active(const App& app);

/// Sends the window manager's close request (the close shortcut).
bool close_window(const App& app);

/// A UDP socket on port 9 of every local address, listening for magic packets.
class WolListener {
 public:
  WolListener();
  ~WolListener();
  bool ok() const { return m_fd >= 0; }
  /// The next datagram, or nothing when none arrives within `timeout`.
  std::optional<std::vector<uint8_t>> receive(Millis timeout = kTimeout);

 private:
  int m_fd = -1;
};

/// Makes a recording program the default handler of http and https links in
/// `profile`; returns the file into which it writes each URL it is given.
std::string install_recording_browser(const Profile& profile);

/// The whole text of a file, empty when there is none.
std::string file_text(const std::string& path);

}  // namespace lunvor::e2e
