// Observation helpers for the desktop-service end-to-end tests.

#include "desktop_session.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace lunvor::e2e {
namespace {

// The helper takes the standard notification server's name. Its control interface, used by
// call_control, is reached under that same name at kControlPath.
constexpr const char* kHelperName = "org.freedesktop.Notifications";
constexpr const char* kControlPath = "/dev/lunvorlabs/TestBus";
constexpr const char* kControlInterface = "dev.lunvorlabs.TestBus";

GDBusConnection* session_bus() {
  // A function-local static, so the connection is made once on first use and shared by all
  // helpers. It is null when there is no session bus, which callers check before using it.
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

GVariant* call_control(const char* method, GVariant* params) {
  if (!session_bus()) return nullptr;
  // A blocking call with a 15 s timeout. The floating params are consumed by the call. No reply
  // type is requested, so each caller unpacks with the format it expects, and any error gives
  // null.
  return g_dbus_connection_call_sync(session_bus(), kHelperName, kControlPath, kControlInterface,
                                     method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 15000,
                                     nullptr, nullptr);
}

bool helper_owns_name() {
  if (!session_bus()) return false;
  // Asks the bus daemon whether any connection owns the helper's name. A failed call counts as not
  // owned.
  GVariant* reply = g_dbus_connection_call_sync(
      session_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kHelperName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

/// The helper this program started, stopped when the program ends.
struct OwnHelper {
  // Lives as a static in ensure_test_bus_helper. Its destructor runs at program exit, sending
  // SIGTERM and reaping the child so that no zombie remains.
  pid_t pid = -1;
  ~OwnHelper() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

bool ensure_test_bus_helper() {
  static OwnHelper own;
  // Whether the session's hook or an earlier call started the helper, an owned name means nothing
  // more is started.
  if (helper_owns_name()) return true;
  // A helper was already forked, but the name is not owned now. It is not forked again, and the
  // call fails.
  if (own.pid > 0) return false;
  const char* path = std::getenv("LUNVOR_TEST_BUS_HELPER");
  // The environment variable overrides the built-in path only when it is set and non-empty.
  std::string program = path && *path ? path : LUNVOR_TEST_BUS_HELPER_PATH;
  own.pid = fork();
  if (own.pid == 0) {
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    // If exec fails, the child leaves with _exit(127). This skips the exit handlers and stdio
    // flushing it inherited from the test process.
    _exit(127);
  }
  // Polls until the new helper has claimed its name, or gives up after kTimeout.
  return wait_until(helper_owns_name);
}

std::optional<std::string> test_bus_text(const char* method) {
  GVariant* reply = call_control(method, nullptr);
  if (!reply) return std::nullopt;
  const char* text = nullptr;
  // "&s" borrows the string inside the reply, so it is copied into `out` before the reply is
  // released.
  g_variant_get(reply, "(&s)", &text);
  std::string out = text;
  g_variant_unref(reply);
  return out;
}

bool click_notification(uint32_t id) {
  GVariant* reply = call_control("ClickNotification", g_variant_new("(u)", id));
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

bool configure_notifications(bool body_markup, const std::string& error, Millis delay) {
  GVariant* reply = call_control(
      "ConfigureNotifications",
      g_variant_new("(bsu)", body_markup, error.c_str(), static_cast<guint32>(delay.count())));
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

std::optional<uint32_t> capability_queries() {
  GVariant* reply = call_control("CapabilityQueries", nullptr);
  if (!reply) return std::nullopt;
  guint32 count = 0;
  g_variant_get(reply, "(u)", &count);
  g_variant_unref(reply);
  return count;
}

bool hold_notifications(bool hold) {
  GVariant* reply = call_control("HoldNotifications", g_variant_new("(b)", hold));
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

std::optional<uint32_t> held_notifications() {
  GVariant* reply = call_control("HeldNotifications", nullptr);
  if (!reply) return std::nullopt;
  guint32 count = 0;
  g_variant_get(reply, "(u)", &count);
  g_variant_unref(reply);
  return count;
}

bool click_tray_item(const std::string& label) {
  GVariant* reply = call_control("ClickTrayItem", g_variant_new("(s)", label.c_str()));
  if (!reply) return false;
  gboolean clicked = FALSE;
  g_variant_get(reply, "(b)", &clicked);
  g_variant_unref(reply);
  return clicked;
}

std::optional<std::string> tray_item_property(const char* name) {
  GVariant* items = call_control("TrayItems", nullptr);
  if (!items) return std::nullopt;
  GVariantIter* iter = nullptr;
  const char* first = nullptr;
  g_variant_get(items, "(as)", &iter);
  // Takes only the first registered item; an empty list leaves `item` empty. Each entry is a bus
  // name followed by an object path. For example, ":1.42/StatusNotifierItem" splits at its first
  // slash into ":1.42" and "/StatusNotifierItem".
  std::string item = g_variant_iter_next(iter, "&s", &first) ? first : "";
  g_variant_iter_free(iter);
  g_variant_unref(items);
  size_t slash = item.find('/');
  if (slash == std::string::npos) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      session_bus(), item.substr(0, slash).c_str(), item.substr(slash).c_str(),
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::string> text;
  // Only string-typed properties are returned; any other type gives nullopt.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    text = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

bool wait_until(const std::function<bool()>& done, Millis timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // done() is tested before each deadline check. A condition that already holds returns true even
  // with a zero timeout, and done() gets one last test after the deadline has passed. Polling is
  // every 50 ms.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Millis(50));
  }
  return true;
}

bool window_visible(const App& app) {
  // Searches visible windows of the app's pid whose name is exactly "Lunvor" (anchored regex),
  // then checks that the app's own window id is among them.
  auto found =
      find_windows({"--onlyvisible", "--pid", std::to_string(app.pid()), "--name", "^Lunvor$"});
  return std::ranges::find(found, app.window()) != found.end();
}

bool window_active(const App& app) {
  // The window manager keeps naming a window active after it was hidden, so
  // the keyboard focus (the X input focus) must be on it too.
  auto active = run_command({"xdotool", "getactivewindow"});
  auto focus = run_command({"xdotool", "getwindowfocus"});
  // xdotool prints the window id followed by a newline, so the output is compared with that exact
  // line.
  const std::string line = app.window() + "\n";
  return active.status == 0 && active.out == line && focus.status == 0 && focus.out == line;
}

bool close_window(const App& app) {
  // The window manager turns its close shortcut into a WM_DELETE_WINDOW
  // request to the focused window, as a click on the close button does.
  return activate(app.window()) && key("alt+F4");
}

WolListener::WolListener() {
  m_fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(9);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // Unlike MagicPacketCatcher, no SO_REUSEADDR is set. A failed bind closes the socket and leaves
  // m_fd at -1, so ok() reports false.
  if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    close(m_fd);
    m_fd = -1;
  }
}

WolListener::~WolListener() {
  if (m_fd >= 0) close(m_fd);
}

std::optional<std::vector<uint8_t>> WolListener::receive(Millis timeout) {
  pollfd p{m_fd, POLLIN, 0};
  // poll returns 1 only when a datagram is ready; 0 means timeout and -1 means error. Both, like a
  // socket that never bound, give nullopt.
  if (m_fd < 0 || poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  // UDP recv truncates longer datagrams to the buffer. A 102-byte magic packet fits.
  std::vector<uint8_t> data(2048);
  ssize_t n = recv(m_fd, data.data(), data.size(), 0);
  if (n < 0) return std::nullopt;
  data.resize(static_cast<size_t>(n));
  return data;
}

std::string install_recording_browser(const Profile& profile) {
  namespace fs = std::filesystem;
  fs::path root = profile.dir();
  fs::path record = root / "opened-urls";
  fs::path program = root / "record-url.sh";
  // The script appends its first argument as one line per call. printf '%s\n' writes the URL as
  // given, without interpreting escapes in it.
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  // owner_all replaces the file's permissions with read, write and execute for the owner, which
  // makes the script runnable.
  fs::permissions(program, fs::perms::owner_all);
  fs::create_directories(root / ".local/share/applications");
  fs::create_directories(root / ".config");
  // The desktop entry runs the script with %u, the URL, and claims the http and https scheme
  // types. mimeapps.list below then makes it the default for both.
  std::ofstream(root / ".local/share/applications/lunvor-e2e-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" << program.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::ofstream(root / ".config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=lunvor-e2e-browser.desktop\n"
         "x-scheme-handler/https=lunvor-e2e-browser.desktop\n";
  return record.string();
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  // A missing file leaves `in` unopened. Nothing is copied, and the result is empty.
  text << in.rdbuf();
  return text.str();
}

}  // namespace lunvor::e2e
