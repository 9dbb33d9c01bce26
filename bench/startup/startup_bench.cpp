// Start-up benchmark: time from process start until the page's first frame
// is on the screen, and memory (proportional set size summed over the whole
// process tree, web engine helpers included) after a settle, for the app and
// for a minimal GTK + WebKitGTK program showing the same page, alternating in
// the same run. Run it inside tests/e2e/run-e2e.sh (screen, window manager,
// session bus, loopback-only network):
//
//   bench_startup <lunvor-desktop> <bench_minimal_webview> [rounds]
//
// The first frame is seen on the screen: the pixel 10,10 inside the window
// turns the page background colour (#18181b).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/embedded_assets.h"

// The benchmark's own environment, copied for each child with the four home variables replaced.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Compared against the screen pixel masked to 24 bits, so it matches where pixel values are laid
// out as 0xRRGGBB.
constexpr unsigned long kPageBackground = 0x18181b;
// Pause between the first frame and the PSS reading, so late start-up allocations are counted.
constexpr auto kSettle = std::chrono::seconds(3);
// Measured from just before fork, so it covers exec, window creation and the first paint.
constexpr auto kTimeout = std::chrono::seconds(60);

struct Sample {
  double first_frame_ms = 0;
  double pss_mib = 0;
};

/// The client window whose _NET_WM_PID is `pid`, from the window manager's list.
Window window_of(Display* display, pid_t pid) {
  // With only_if_exists set to True, an atom that no client has created yet comes back as None,
  // and then no window can be found.
  Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", True);
  Atom wm_pid = XInternAtom(display, "_NET_WM_PID", True);
  if (client_list == None || wm_pid == None) return 0;
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units. Xlib returns format-32 data as an array of long, which
  // is why the data can be read as Window values.
  if (XGetWindowProperty(display, DefaultRootWindow(display), client_list, 0, 4096, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) != Success ||
      !data) {
    return 0;
  }
  Window found = 0;
  auto* windows = reinterpret_cast<Window*>(data);
  for (unsigned long i = 0; i < count && !found; ++i) {
    unsigned char* pid_data = nullptr;
    unsigned long n = 0;
    if (XGetWindowProperty(display, windows[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format,
                           &n, &after, &pid_data) == Success &&
        pid_data) {
      // A CARDINAL of format 32 also arrives as a long; n == 1 skips empty properties.
      if (n == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(pid_data)) == pid) {
        found = windows[i];
      }
      XFree(pid_data);
    }
  }
  XFree(data);
  return found;
}

/// The colour of the screen pixel at (10, 10) inside `window`, if it is viewable.
std::optional<unsigned long> pixel_in(Display* display, Window window) {
  XWindowAttributes attributes;
  // An unmapped window gives nullopt, so the caller keeps polling instead of reading stale screen
  // contents.
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  int x = 0, y = 0;
  Window child;
  Window root = DefaultRootWindow(display);
  XTranslateCoordinates(display, window, root, 10, 10, &x, &y, &child);
  // Reads from the root window to get what is actually on screen at the translated point.
  XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return pixel;
}

std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      // Names that are not numbers, such as "self", give 0 from atoi and are skipped.
      pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
      std::string line;
      std::getline(stat, line);
      // The command name in parentheses may contain spaces or ')', so the search runs from the
      // end. For example, "812 (Web Content) S 800 ..." gives state S and parent 800.
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state;
      pid_t parent;
      rest >> state >> parent;
      children[parent].push_back(pid);
    }
    closedir(proc);
  }
  std::vector<pid_t> tree = {root};
  // The tree grows while it is walked, so the loop indexes it. Each pid has one parent, so no pid
  // is added twice.
  for (size_t i = 0; i < tree.size(); ++i) {
    for (pid_t child : children[tree[i]]) tree.push_back(child);
  }
  return tree;
}

// A process that ended or whose smaps_rollup cannot be read adds nothing.
double pss_mib(pid_t root) {
  long kib = 0;
  for (pid_t pid : process_tree(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      // atol skips the spaces and stops at " kB". For example, "Pss:   20480 kB" adds 20480, which
      // is 20 MiB.
      if (line.starts_with("Pss:")) kib += std::atol(line.c_str() + 4);
    }
  }
  return kib / 1024.0;
}

std::optional<Sample> measure(Display* display, const std::vector<std::string>& argv) {
  // A fresh, empty home for each run keeps caches and settings from an earlier run from speeding
  // up a later one.
  std::string home =
      std::filesystem::temp_directory_path() / ("lunvor-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_DATA_HOME=") &&
        !entry.starts_with("XDG_CACHE_HOME=") && !entry.starts_with("XDG_CONFIG_HOME=")) {
      env.push_back(entry);
    }
  }
  for (const char* name : {"HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_CONFIG_HOME="}) {
    env.push_back(std::string(name) + home);
  }

  // Taken before fork, so the fork and exec costs are inside the first-frame time.
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // Both sides set the group, so the child is a group leader before either side goes on. Helpers
    // that stay in the group are reached by kill(-pid).
    setpgid(0, 0);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The program's output would only disturb the table; without /dev/null
    // it goes where the benchmark's own goes.
    if (int null_fd = open("/dev/null", O_WRONLY); null_fd >= 0) {
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
      close(null_fd);
    }
    // execve does no PATH search, so argv[0] must be a path. If exec fails, status 127 follows, no
    // window appears and measure returns nothing after kTimeout.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  setpgid(pid, pid);

  std::optional<Sample> sample;
  Window window = 0;
  // Polls every 2 ms. The window is searched for until found, and after that only its pixel is
  // checked.
  while (Clock::now() - start < kTimeout) {
    if (!window) window = window_of(display, pid);
    if (window) {
      if (auto pixel = pixel_in(display, window); pixel && *pixel == kPageBackground) {
        // PSS stays 0 until it is filled in after the settle.
        sample = Sample{std::chrono::duration<double, std::milli>(Clock::now() - start).count(), 0};
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (sample) {
    std::this_thread::sleep_for(kSettle);
    sample->pss_mib = pss_mib(pid);
  }
  // The launched program gets up to 500 × 10 ms = 5 s to exit after SIGTERM. Then the whole
  // process group is killed, in case helpers outlived it.
  kill(pid, SIGTERM);
  for (int i = 0; i < 500 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, WNOHANG);
  std::filesystem::remove_all(home);
  return sample;
}

// Takes the upper middle for an even count; for example, {3,1,4,2} sorts to {1,2,3,4} and gives 3.
// An empty list gives 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <lunvor-desktop> <bench_minimal_webview> [rounds]\n", argv[0]);
    return 2;
  }
  int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display: run inside tests/e2e/run-e2e.sh\n");
    return 2;
  }

  // The same page for both: the embedded connection page, expanded.
  auto page = lunvor::config::EmbeddedAssets::compiled_in().get("/index.html");
  // Without the embedded page there is nothing to show, so the run exits with status 1.
  if (!page) return 1;
  // Written once and passed as an argument to the minimal program only; the app is started without
  // arguments.
  std::string page_path = std::filesystem::temp_directory_path() / "lunvor-bench-index.html";
  std::ofstream(page_path, std::ios::binary) << *page;

  struct Program {
    const char* name;
    std::vector<std::string> argv;
    std::vector<double> first_frame, pss;
  } programs[] = {{"minimal GTK+WebKitGTK", {argv[2], page_path}, {}, {}},
                  {"lunvor-desktop", {argv[1]}, {}, {}}};

  // In each round the minimal program runs first and then the app.
  for (int round = 0; round < rounds; ++round) {
    for (Program& program : programs) {
      auto sample = measure(display, program.argv);
      // One run without a first frame ends the whole benchmark with status 1, before any medians
      // are printed.
      if (!sample) {
        std::fprintf(stderr, "%s: no first frame within the time limit\n", program.name);
        return 1;
      }
      program.first_frame.push_back(sample->first_frame_ms);
      program.pss.push_back(sample->pss_mib);
      std::printf("round %d  %-22s first frame %7.1f ms   PSS %6.1f MiB\n", round + 1, program.name,
                  sample->first_frame_ms, sample->pss_mib);
      std::fflush(stdout);
    }
  }
  std::filesystem::remove(page_path);

  double base_time = median(programs[0].first_frame), app_time = median(programs[1].first_frame);
  double base_pss = median(programs[0].pss), app_pss = median(programs[1].pss);
  std::printf("\nmedian of %d rounds          first frame        PSS (process tree)\n", rounds);
  std::printf("  %-24s %9.1f ms   %9.1f MiB\n", programs[0].name, base_time, base_pss);
  std::printf("  %-24s %9.1f ms   %9.1f MiB\n", programs[1].name, app_time, app_pss);
  // For example, 460 ms against 400 ms prints 1.15x.
  std::printf("  ratio app / minimal      %9.2fx      %9.2fx   (target 1.15x)\n",
              app_time / base_time, app_pss / base_pss);
  XCloseDisplay(display);
  return 0;
}
