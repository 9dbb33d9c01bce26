#pragma once
// Support for end-to-end tests: start the real lunvor-desktop inside the test
// session that run-e2e.sh makes (virtual screen, window manager, private
// session bus, keyring, loopback-only network), find its window, act on it as
// a user does (xdotool keys and clicks, the clipboard), and stop it.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lunvor::e2e {

using Millis = std::chrono::milliseconds;
/// How long a test waits for anything the app does (window, page, answer).
inline constexpr Millis kTimeout{30000};

/// Runs a program and returns its exit status and standard output.
struct CommandResult {
  int status = -1;
  std::string out;
};
CommandResult run_command(const std::vector<std::string>& argv);

/// The X ids of the windows that `xdotool search <criteria...>` finds (say
/// {"--onlyvisible", "--pid", "42"}). A search walks every window on the
/// screen, and one that another program closes meanwhile ends it with an X
/// error; such a search is made again, so an empty answer means none was
/// found.
std::vector<std::string> find_windows(const std::vector<std::string>& criteria);

/// A private set of user directories for the app: HOME and the XDG data,
/// config and cache directories, in a fresh temporary directory removed when
/// the profile goes. Several app runs may share one profile (a restart keeps
/// what the previous run stored).
class Profile {
 public:
  Profile();
  ~Profile();
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  const std::string& dir() const { return m_dir; }
  /// The app's environment: the session's, with this profile's directories.
  std::vector<std::string> environment() const;

 private:
  std::string m_dir;
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

/// One run of the real app, in its own process group with its output in the
/// profile directory. The destructor stops whatever is still running.
class App {
 public:
  /// Starts the app; `extra_env` entries ("NAME=value") override the profile's.
  /// `program` replaces the app by another program with a window titled
  /// "Lunvor" (a test's own viewer, say), or by a benchmark's baseline;
  /// `args` are its arguments.
  static std::unique_ptr<App> start(const Profile& profile, std::vector<std::string> extra_env = {},
                                    std::string program = LUNVOR_APP_PATH,
                                    std::vector<std::string> args = {});
  ~App();

  pid_t pid() const { return m_pid; }
  /// True while the process has not ended.
  bool running();
  /// Waits for the app's visible window titled "Lunvor" and returns its X id
  /// (also kept for the helpers below); nothing when the app ends first or the
  /// time runs out.
  std::optional<std::string> wait_for_window(Millis timeout = kTimeout);
  const std::string& window() const { return m_window; }
  /// The window's inner geometry on the screen.
  std::optional<Geometry> geometry() const;
  /// Asks the app to quit (SIGTERM) and waits for its exit status.
  std::optional<int> quit(Millis timeout = kTimeout);
  /// Waits for the process to end by itself and returns its exit status.
  std::optional<int> wait_for_exit(Millis timeout = kTimeout);
  /// What the app wrote to standard output and standard error.
  std::string output() const;

 private:
  App() = default;
  pid_t m_pid = -1;
  std::optional<int> m_status;
  std::string m_log;
  std::string m_window;
};

// --- Acting as the user ------------------------------------------------------

/// Raises and focuses the window and waits until it has the focus.
bool activate(const std::string& window);
/// Moves the pointer to (x, y) inside the window and clicks the primary
/// button, with the key `held` ("ctrl", "shift") held down when given.
bool click(const std::string& window, int x, int y, const std::string& held = "");
/// Presses keys as xdotool names them ("Tab", "ctrl+a", "Return").
bool key(const std::string& keys);
/// Types text into whatever has the keyboard focus.
bool type_text(const std::string& text);
/// The text on the clipboard, waiting until it differs from `not_this`.
std::optional<std::string> clipboard_text(const std::string& not_this,
                                          Millis timeout = Millis(5000));
/// Puts text on the clipboard (a marker to see whether a copy happened).
void set_clipboard_text(const std::string& text);
/// The window's inner area on the screen.
std::optional<Geometry> window_geometry(const std::string& window);
/// Saves a picture of the window's inner area as PNG (what the screen shows
/// there now; the web engine may show a page's first frame a little after
/// the page has loaded).
bool screenshot(const std::string& window, const std::string& path);

// --- The connection page -----------------------------------------------------

/// The page's visible text: a click on the page background, select all, copy.
std::optional<std::string> page_text(App& app);
/// Waits until the visible text contains `part`; returns the last text seen.
std::optional<std::string> wait_for_page_text(App& app, const std::string& part,
                                              Millis timeout = kTimeout);
/// The text in the address field.
std::optional<std::string> address_field(App& app);
/// Replaces the address field's text with `address` and presses "Verbinden".
bool connect_to(App& app, const std::string& address);
/// Presses the Wake-on-LAN button.
bool press_wake_on_lan(App& app);

// --- Test pages and the app's processes ----------------------------------------

/// `text` with every `name` in it replaced by `value` (a page's placeholders).
std::string with(std::string text, const std::string& name, const std::string& value);
/// The live (not zombie) processes by their parent's PID, read from /proc.
std::map<pid_t, std::vector<pid_t>> children_by_parent();
/// True when the process runs the web engine's web content program.
bool is_web_process(pid_t pid);
/// The live web content processes among the children of `app`.
std::vector<pid_t> web_processes(pid_t app);
/// The number on the first line of /proc/<pid>/<file> that starts with `key`
/// ("VmRSS:" in "status", say); 0 when there is none.
long proc_number(pid_t pid, const std::string& file, const std::string& key);

}  // namespace lunvor::e2e
