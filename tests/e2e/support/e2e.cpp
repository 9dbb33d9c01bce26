#include "e2e.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace lunvor::e2e {

namespace {

using Clock = std::chrono::steady_clock;

void pause(Millis duration) { std::this_thread::sleep_for(duration); }

void ensure_gtk() {
  static bool ready = gtk_init_check(nullptr, nullptr);
  (void)ready;
}

std::optional<int> wait_pid(pid_t pid, Millis timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (done < 0) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    pause(Millis(20));
  }
}

/// With LUNVOR_E2E_TRACE set, prints each command and how long it took.
class CommandTrace {
 public:
  explicit CommandTrace(const std::vector<std::string>& argv) : m_argv(argv) {}
  ~CommandTrace() {
    if (!std::getenv("LUNVOR_E2E_TRACE")) return;
    auto took = std::chrono::duration_cast<Millis>(Clock::now() - m_start).count();
    std::string line = "e2e: " + std::to_string(took) + " ms:";
    for (const auto& arg : m_argv) line += " " + arg;
    std::fprintf(stderr, "%s\n", line.c_str());
  }

 private:
  const std::vector<std::string>& m_argv;
  Clock::time_point m_start = Clock::now();
};

}  // namespace

namespace {

/// Runs a program; its standard output, and with `with_errors` its standard
/// error too, in the result.
CommandResult run_program(const std::vector<std::string>& argv, bool with_errors) {
  CommandTrace trace(argv);
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    if (with_errors) dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  CommandResult result;
  std::array<char, 4096> buffer;
  for (ssize_t n; (n = read(fds[0], buffer.data(), buffer.size())) > 0;)
    result.out.append(buffer.data(), n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv) { return run_program(argv, false); }

std::vector<std::string> find_windows(const std::vector<std::string>& criteria) {
  std::vector<std::string> argv = {"xdotool", "search"};
  argv.insert(argv.end(), criteria.begin(), criteria.end());
  const auto deadline = Clock::now() + kTimeout;
  while (true) {
    // xdotool prints the ids found on standard output, X errors on standard
    // error: a line that is not an id says the search broke off.
    auto found = run_program(argv, true);
    std::vector<std::string> ids;
    bool broke_off = false;
    std::istringstream lines(found.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      if (line.find_first_not_of("0123456789") == std::string::npos) {
        ids.push_back(line);
      } else {
        broke_off = true;
      }
    }
    if (!broke_off || Clock::now() >= deadline) return ids;
    pause(Millis(50));
  }
}

// --- Profile -----------------------------------------------------------------

Profile::Profile() {
  const char* base = std::getenv("LUNVOR_E2E_ROOT");
  std::string pattern = std::string(base ? base : "/tmp") + "/profile-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  m_dir = mkdtemp(buffer.data()) ? buffer.data() : "";
}

Profile::~Profile() {
  std::error_code ignored;
  if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
}

std::vector<std::string> Profile::environment() const {
  std::vector<std::string> env;
  const std::vector<std::pair<std::string, std::string>> own = {
      {"HOME", m_dir},
      {"XDG_DATA_HOME", m_dir + "/.local/share"},
      {"XDG_CONFIG_HOME", m_dir + "/.config"},
      {"XDG_CACHE_HOME", m_dir + "/.cache"},
  };
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : own) replaced = replaced || entry.starts_with(name + "=");
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : own) env.push_back(name + "=" + value);
  return env;
}

// --- App ---------------------------------------------------------------------

std::unique_ptr<App> App::start(const Profile& profile, std::vector<std::string> extra_env,
                                std::string program, std::vector<std::string> args) {
  static int runs = 0;
  std::unique_ptr<App> app(new App());
  app->m_log = profile.dir() + "/app-" + std::to_string(++runs) + ".log";
  std::vector<std::string> env = profile.environment();
  for (const auto& extra : extra_env) {
    std::string name = extra.substr(0, extra.find('='));
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
    env.push_back(extra);
  }
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int log = open(app->m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
      close(log);
    }
    if (chdir(profile.dir().c_str()) != 0) _exit(126);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv = {program.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  setpgid(pid, pid);
  app->m_pid = pid;
  return app;
}

App::~App() {
  if (running()) quit(Millis(10000));
  if (running()) {
    kill(-m_pid, SIGKILL);
    wait_pid(m_pid, Millis(5000));
  }
  kill(-m_pid, SIGKILL);  // web engine helpers left behind, if any
}

bool App::running() {
  if (m_status) return false;
  if (auto status = wait_pid(m_pid, Millis(0))) {
    m_status = status;
    return false;
  }
  return true;
}

std::optional<std::string> App::wait_for_window(Millis timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (!running()) return std::nullopt;
    auto found =
        find_windows({"--onlyvisible", "--pid", std::to_string(m_pid), "--name", "^Lunvor$"});
    if (!found.empty()) {
      m_window = found.front();
      return m_window;
    }
    pause(Millis(100));
  }
  return std::nullopt;
}

std::optional<Geometry> App::geometry() const { return window_geometry(m_window); }

std::optional<int> App::quit(Millis timeout) {
  if (m_status) return m_status;
  kill(m_pid, SIGTERM);
  return wait_for_exit(timeout);
}

std::optional<int> App::wait_for_exit(Millis timeout) {
  if (m_status) return m_status;
  m_status = wait_pid(m_pid, timeout);
  return m_status;
}

std::string App::output() const {
  std::ifstream in(m_log);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// --- Acting as the user ------------------------------------------------------

bool activate(const std::string& window) {
  return run_command({"xdotool", "windowactivate", "--sync", window}).status == 0;
}

bool click(const std::string& window, int x, int y, const std::string& held) {
  if (held.empty()) {
    return run_command({"xdotool", "mousemove", "--window", window, std::to_string(x),
                        std::to_string(y), "click", "1"})
               .status == 0;
  }
  return run_command({"xdotool", "mousemove", "--window", window, std::to_string(x),
                      std::to_string(y), "keydown", held, "click", "1", "keyup", held})
             .status == 0;
}

bool key(const std::string& keys) {
  return run_command({"xdotool", "key", "--clearmodifiers", "--delay", "30", keys}).status == 0;
}

bool type_text(const std::string& text) {
  return run_command({"xdotool", "type", "--clearmodifiers", "--delay", "15", text}).status == 0;
}

void set_clipboard_text(const std::string& text) {
  ensure_gtk();
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  while (gtk_events_pending()) gtk_main_iteration();
}

std::optional<std::string> clipboard_text(const std::string& not_this, Millis timeout) {
  ensure_gtk();
  auto deadline = Clock::now() + timeout;
  while (true) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    std::optional<std::string> result;
    if (text) result = std::string(text);
    g_free(text);
    if (result && *result != not_this) return result;
    if (Clock::now() >= deadline) return std::nullopt;
    pause(Millis(50));
  }
}

std::optional<Geometry> window_geometry(const std::string& window) {
  // xwininfo, not xdotool: xdotool counts the window manager's frame twice.
  auto result = run_command({"xwininfo", "-id", window});
  if (result.status != 0) return std::nullopt;
  Geometry g;
  int found = 0;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    int value = std::atoi(line.c_str() + colon + 1);
    if (name == "Absolute upper-left X") g.x = value, ++found;
    if (name == "Absolute upper-left Y") g.y = value, ++found;
    if (name == "Width") g.width = value, ++found;
    if (name == "Height") g.height = value, ++found;
  }
  if (found != 4) return std::nullopt;
  return g;
}

bool screenshot(const std::string& window, const std::string& path) {
  // The web engine draws into its own surface, which a grab of the window
  // alone misses: grab the screen and cut the window's area out of it.
  auto g = window_geometry(window);
  if (!g) return false;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::string crop = std::to_string(g->width) + "x" + std::to_string(g->height) + "+" +
                     std::to_string(g->x) + "+" + std::to_string(g->y);
  return run_command({"import", "-window", "root", "-crop", crop, "+repage", path}).status == 0;
}

// --- The connection page -----------------------------------------------------

namespace {

constexpr const char* kCopyMarker = "lunvor-e2e: nothing copied";
/// Text of the connection page that no address holds.
constexpr const char* kConnectButton = "Verbinden";

/// Focuses the page itself: a click on the background left of the card.
bool focus_page(App& app) { return activate(app.window()) && click(app.window(), 12, 12); }

/// Selects all of what has the keyboard focus (the page, or the text of a
/// field) and copies it; nothing when no copy arrives.
std::optional<std::string> copy_selection() {
  set_clipboard_text(kCopyMarker);
  if (!key("ctrl+a") || !key("ctrl+c")) return std::nullopt;
  return clipboard_text(kCopyMarker);
}

Millis left_until(Clock::time_point deadline) {
  return std::max(Millis(0), std::chrono::duration_cast<Millis>(deadline - Clock::now()));
}

/// Waits until the connection page shows, then puts the keyboard focus into
/// its address field (the first field after the page), replaces the field's
/// text with `typed` when given, and copies the field's text: what the field
/// holds once every key before the copy has reached the page. A copy of the
/// whole page (the focus did not reach the field) or none at all is tried
/// again until `deadline`.
std::optional<std::string> copy_address_field(App& app, Clock::time_point deadline,
                                              const std::optional<std::string>& typed = {}) {
  while (Clock::now() < deadline) {
    auto page = wait_for_page_text(app, kConnectButton, left_until(deadline));
    if (!page || page->find(kConnectButton) == std::string::npos) return std::nullopt;
    if (!focus_page(app) || !key("Tab")) return std::nullopt;
    if (typed && (!key("ctrl+a") || !type_text(*typed))) return std::nullopt;
    auto text = copy_selection();
    if (text && text->find(kConnectButton) == std::string::npos) return text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> page_text(App& app) {
  if (!focus_page(app)) return std::nullopt;
  return copy_selection();
}

std::optional<std::string> wait_for_page_text(App& app, const std::string& part, Millis timeout) {
  auto deadline = Clock::now() + timeout;
  std::optional<std::string> text;
  while (Clock::now() < deadline) {
    text = page_text(app);
    if (text && text->find(part) != std::string::npos) return text;
    pause(Millis(200));
  }
  return text;
}

std::optional<std::string> address_field(App& app) {
  return copy_address_field(app, Clock::now() + kTimeout);
}

bool connect_to(App& app, const std::string& address) {
  // Typing into the field can be repeated as often as needed: nothing leaves
  // the page before the button is pressed. So the address is typed until a
  // copy shows it in the field. Then Tab moves the focus on, and a copy of
  // the whole page (the field's copy is its text alone) shows that it left
  // the field; that it reached the button, the next element in the page's
  // order, is not checked. Only then is Return pressed, once.
  const auto deadline = Clock::now() + kTimeout;
  while (Clock::now() < deadline) {
    if (copy_address_field(app, deadline, address) != address) continue;
    if (!key("Tab")) return false;
    auto page = copy_selection();
    if (page && page->find(kConnectButton) != std::string::npos) return key("Return");
  }
  return false;
}

bool press_wake_on_lan(App& app) {
  // The address field first, confirmed by its copy; then the connect button
  // and the Wake-on-LAN button after it.
  return copy_address_field(app, Clock::now() + kTimeout).has_value() && key("Tab") && key("Tab") &&
         key("Return");
}

std::string with(std::string text, const std::string& name, const std::string& value) {
  for (size_t at = text.find(name); at != std::string::npos;
       at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
  return text;
}

std::map<pid_t, std::vector<pid_t>> children_by_parent() {
  std::map<pid_t, std::vector<pid_t>> children;
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (state != 'Z') children[parent].push_back(pid);
  }
  closedir(proc);
  return children;
}

bool is_web_process(pid_t pid) {
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
  std::string program;
  std::getline(cmdline, program, '\0');
  return program.substr(program.rfind('/') + 1).starts_with("WebKitWebProcess");
}

std::vector<pid_t> web_processes(pid_t app) {
  std::vector<pid_t> found;
  auto children = children_by_parent();
  for (pid_t pid : children[app]) {
    if (is_web_process(pid)) found.push_back(pid);
  }
  return found;
}

long proc_number(pid_t pid, const std::string& file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::atol(line.c_str() + key.size());
  }
  return 0;
}

}  // namespace lunvor::e2e
