#pragma once
// The desktop seam: the services of the window system that the application
// modules use. The application codes only against these interfaces; each
// operating system has one backend (src/shell/gtk/ on Linux). Tests use the
// fakes in tests/support/.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/json.h"

namespace lunvor::desktop {

/// Raw 8-bit RGBA pixels, row by row, no padding.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

/// An event of one window, handed to its window-event handler on the main thread.
class WindowEvent {
 public:
  enum class Kind { CloseRequested, Focused, Unfocused, Other };
  explicit WindowEvent(Kind kind) : m_kind(kind) {}
  Kind kind() const { return m_kind; }
  /// Only meaningful for CloseRequested: the window stays open.
  void prevent_close() { m_close_prevented = true; }
  bool close_prevented() const { return m_close_prevented; }

 private:
  Kind m_kind;
  bool m_close_prevented = false;
};

/// One native window with its webview. Every request may be issued from any
/// thread; the backend carries the requests out on the main thread in the
/// order issued. A failure is reported as a message and changes nothing.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> set_icon(RgbaImage image) = 0;
  /// Evaluates script text in the window's current top-level page.
  virtual Result<void> eval(std::string script) = 0;
  /// Loads the http or https address `url` as the window's top-level page:
  /// the application's own navigation, not the page's, so it works whatever
  /// the page is doing (a script dialog open, a script that never ends).
  virtual Result<void> load_url(std::string url) {
    (void)url;
    return fail("this window cannot load an address");
  }
  /// Whether the window has the input focus. From another thread this asks
  /// the main thread and waits for its answer.
  virtual Result<bool> is_focused() = 0;
  /// The address of the top-level page the window shows now (or is loading).
  /// From another thread this asks the main thread and waits for its answer.
  /// A window that cannot tell answers with a failure.
  virtual Result<std::string> page_url() { return fail("the page address is not known"); }
  /// Installs the handler of this window's events (called on the main thread).
  virtual void on_window_event(std::function<void(WindowEvent&)> handler) = 0;
};

/// Desktop notifications.
class Notifications {
 public:
  enum class Permission { Granted, Denied, Prompt };
  /// Told once what became of one notification: success when the
  /// notification service has shown it, else the service's error text.
  using Outcome = std::function<void(Result<void>)>;
  virtual ~Notifications() = default;
  /// Shows a notification with the application's defaults; the title and body
  /// as the user is to read them (never as markup). Never waits for the
  /// notification service: fails at once when the notification cannot be sent
  /// at all (then `done` is not called); otherwise `done`, when set, is called
  /// later, once, on a thread of the service's, with the service's answer.
  virtual Result<void> show(const std::string& title, const std::string& body, Outcome done) = 0;
  /// The same without asking for the service's answer.
  Result<void> show(const std::string& title, const std::string& body) {
    return show(title, body, nullptr);
  }
  /// As show, for a notification about the file at the absolute `path`: an
  /// action on it hands that path to the action handler. A service that
  /// cannot tell its notifications apart shows a plain one.
  virtual Result<void> show_about_file(const std::string& title, const std::string& body,
                                       const std::string& path) {
    (void)path;
    return show(title, body);
  }
  virtual Permission permission_state() = 0;
  virtual Permission request_permission() = 0;
  /// Registers the handler called (on a thread of the service's) when the
  /// user acts on a delivered notification, a click included. It gets the
  /// path of the file the notification is about (show_about_file), empty
  /// for every other notification.
  virtual Result<void> on_action(std::function<void(const std::string& file)> handler) = 0;
};

/// The page's name of a permission: "granted", "denied" or "prompt".
inline std::string_view permission_text(Notifications::Permission permission) {
  switch (permission) {
    case Notifications::Permission::Granted:
      return "granted";
    case Notifications::Permission::Denied:
      return "denied";
    case Notifications::Permission::Prompt:
      return "prompt";
  }
  return "prompt";
}

/// The system credential store: one text per (service, account) entry. Its
/// calls wait for the store's answer (within a time limit of the store's), so
/// the main thread uses it only before the event loop runs; they may be made
/// from any thread.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  /// The text last written to the entry; fails when the entry holds none or
  /// the store cannot be reached.
  virtual Result<std::string> read(std::string_view service, std::string_view account) = 0;
  /// Writes the entry, replacing any earlier text.
  virtual Result<void> write(std::string_view service, std::string_view account,
                             std::string_view text) = 0;
};

/// Hands a URL to the system's default handler. Its requests may be issued
/// from any thread; the backend carries them out on the main thread.
class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  virtual Result<void> open_url(const std::string& url) = 0;
  /// Shows the existing file or folder at the absolute `path` in the
  /// desktop's file manager, else opens the folder that holds it. Succeeds
  /// once the request is on its way; it never waits for the file manager.
  virtual Result<void> reveal_item(const std::string& path) {
    (void)path;
    return fail("revealing files is not supported here");
  }
};

/// The tray icon's menu: text items with ids, separators, a disabled status line.
struct TrayItem {
  std::string id;    // empty for a separator
  std::string text;  // empty for a separator
  bool enabled = true;
  bool is_separator() const { return id.empty() && text.empty(); }
};

struct TrayMenu {
  std::string tooltip;
  RgbaImage icon;
  std::vector<TrayItem> items;
};

/// The application handle: windows, services, the main loop and exit. Copies
/// (shared pointers) may be used from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  /// The window with this label, or nullptr when it does not exist.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  virtual Notifications& notifications() = 0;
  virtual LinkOpener& opener() = 0;
  virtual CredentialStore& credentials() = 0;
  /// The application's default window icon (32 x 32 RGBA pixels), when it
  /// has one; the tray uses it as its picture.
  virtual std::optional<RgbaImage> default_window_icon() { return std::nullopt; }
  /// Builds the tray icon and its menu; `on_event` gets the id of a chosen
  /// item on the main thread.
  virtual Result<void> build_tray(TrayMenu menu,
                                  std::function<void(const std::string& id)> on_event) = 0;
  /// Posts work to the main loop; posted work runs in the order posted.
  virtual void run_on_main(std::function<void()> work) = 0;
  /// Main thread: a bridge call has made `address` (a validated http or https
  /// URL) the server. When the calling page may change the server
  /// (`caller_may_change`: the local page or a trusted one), the shell trusts
  /// the address's origin with the bridge from now on, in place of the
  /// earlier one. The call may have been answered later than it was made.
  virtual void trust_server(std::string_view address, bool caller_may_change) {
    (void)address;
    (void)caller_may_change;
  }
  /// Main thread: whether the remote page at `url` is of an origin the shell
  /// trusts with the bridge (the confirmed server's, or one of its site that
  /// the server redirected the window to).
  virtual bool is_trusted_page(std::string_view url) {
    (void)url;
    return false;
  }
  /// Main thread: the origin of the server the user confirmed
  /// ("https://host" or "http://host:port"), or nothing before the first
  /// confirmation.
  virtual std::optional<std::string> confirmed_server_origin() { return std::nullopt; }
  /// Ends the event loop and the process with this status.
  virtual void exit(int code) = 0;
};

/// One bridge call as the shell hands it to the command handler.
struct BridgeCall {
  std::string command;
  json::Value args;  // the object of named arguments
  std::string window_label;
  std::string webview_label;
  std::string page_url;     // full URL of the top-level page that posted the call
  bool local_page = false;  // true for the embedded (custom-scheme) page
  /// True when the shell trusts the origin of the (remote) calling page: the
  /// server the user confirmed or one of its site that it redirected to.
  bool origin_trusted = false;
};

/// Answers one bridge call exactly once.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(json::Value value) = 0;
  virtual void reject(std::string message) = 0;
  /// Hands the call's answer over to a new responder that may be answered
  /// later, on the main thread; this one then counts as answered. Null when
  /// this responder cannot answer later (or has answered already). It may be
  /// let go on any thread (a worker whose answer can no longer be posted once
  /// the main loop has ended): the backend's own release stays on the main
  /// thread.
  virtual std::unique_ptr<Responder> detach() { return nullptr; }
};

}  // namespace lunvor::desktop
