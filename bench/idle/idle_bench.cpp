// What the app costs while nothing happens. The app lives in the tray all
// day, so a quiet minute is what a laptop user pays most. Runs inside
// tests/e2e/run-e2e.sh (screen, window manager, session bus with the tray
// watcher, keyring, loopback-only network) with a loopback server:
//
//   1. the app on its connection page, and the minimal GTK + WebKitGTK
//      program (bench_minimal_webview) on the same page;
//   2. the app on a quiet server page, signed in, with the server's event
//      stream open and silent, and the minimal program on the same page;
//   3. the app from there, its window closed to the tray, and the minimal
//      program still on the server page.
//
// In each state both programs run side by side; after they have settled the
// benchmark counts, over the same quiet minute for both (the first argument,
// in seconds, shortens it), the CPU time of each whole process tree (the
// program, its web content and network processes) and the voluntary context
// switches of each main thread (each one a wake-up of its event loop), and
// prints both per minute, the app's beside the minimal program's. Measured
// in the same minute, the two see the same load of a shared machine.
//
//   bench_idle [seconds]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/embedded_assets.h"
#include "desktop_session.h"
#include "e2e.h"
#include "test_server.h"

namespace {

using namespace lunvor::e2e;
using lunvor::testing::TestServer;
using Clock = std::chrono::steady_clock;

constexpr auto kSettle = std::chrono::seconds(10);
constexpr const char* kStreamPath = "/api/notifications/stream";
// Goals: the app's tree at most this many times the minimal program's CPU,
// and at most this many main-thread wake-ups a minute.
constexpr double kCpuGoal = 1.2;
constexpr double kSwitchesGoal = 60;

// The server's page: signs in (the app then opens the event stream) when the
// app's bridge is there, and reports that it is shown. Nothing on it moves.
constexpr const char* kServerPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Server</title><script src="/lunvor-test.js"></script>
</head><body style="background:#18181b;color:#eee;font:14px sans-serif">
<h1>Heimserver</h1><p>Alles ruhig.</p>
<script>
  const bridge = window.__LUNVOR__;
  (bridge ? bridge.core.invoke('store_tokens', { tokens: { server_url: location.origin,
      access_token: 'server-token', refresh_token: 'r', expires_at_timestamp: 1900000000 } })
    : Promise.resolve()).then(() => report('shown', true), (error) => report('shown', error));
</script>
</body></html>
)HTML";

/// CPU time and main-thread wake-ups of one process tree at one moment.
struct Sample {
  std::map<pid_t, double> cpu_s;  // by process
  std::map<pid_t, std::string> names;
  long main_switches = 0;
  // The threads of the program's own process: CPU time and wake-ups.
  std::map<pid_t, std::string> thread_names;
  std::map<pid_t, double> thread_cpu_s;
  std::map<pid_t, long> thread_switches;
};

/// The program's own name from /proc/<pid>/stat, and its user + system time.
bool read_stat(const std::string& path, std::string& name, double& cpu_s) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  name = line.substr(open + 1, close - open - 1);
  // Fields after the name: state (3) ... utime (14), stime (15).
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < line.size() && fields.size() < 13) {
    const size_t end = line.find(' ', at);
    fields.push_back(line.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (fields.size() < 13) return false;
  const double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
  cpu_s = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  return true;
}

Sample sample(pid_t root) {
  auto children = children_by_parent();
  std::vector<pid_t> tree = {root};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (pid_t child : children[tree[i]]) tree.push_back(child);
  }
  Sample s;
  for (pid_t pid : tree) {
    std::string name;
    double cpu = 0;
    if (read_stat("/proc/" + std::to_string(pid) + "/stat", name, cpu)) {
      s.cpu_s[pid] = cpu;
      s.names[pid] = name;
    }
  }
  const std::filesystem::path tasks = "/proc/" + std::to_string(root) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    const pid_t tid = std::atoi(task.path().filename().c_str());
    std::string name;
    double cpu = 0;
    if (tid > 0 && read_stat(task.path() / "stat", name, cpu)) {
      s.thread_names[tid] = name;
      // A thread's own time to the nanosecond: it may run for less than the
      // clock ticks of its stat.
      unsigned long long run_ns = 0;
      std::ifstream(task.path() / "schedstat") >> run_ns;
      s.thread_cpu_s[tid] = static_cast<double>(run_ns) / 1e9;
      s.thread_switches[tid] =
          proc_number(root, "task/" + std::to_string(tid) + "/status", "voluntary_ctxt_switches:");
    }
  }
  s.main_switches =
      proc_number(root, "task/" + std::to_string(root) + "/status", "voluntary_ctxt_switches:");
  return s;
}

/// The cost of one quiet period, per minute.
struct Cost {
  double cpu_s = 0;                          // whole tree
  std::map<std::string, double> by_program;  // by program name
  double main_switches = 0;
  // The program's own threads by name: CPU s and wake-ups.
  std::map<std::string, std::pair<double, double>> by_thread;
};

Cost cost_between(const Sample& before, const Sample& after, std::chrono::seconds period) {
  const double per_minute = 60.0 / static_cast<double>(period.count());
  Cost cost;
  for (const auto& [pid, cpu] : after.cpu_s) {
    // A process started during the period counts from zero.
    const auto was = before.cpu_s.find(pid);
    const double used = (cpu - (was == before.cpu_s.end() ? 0 : was->second)) * per_minute;
    cost.cpu_s += used;
    cost.by_program[after.names.at(pid)] += used;
  }
  cost.main_switches = static_cast<double>(after.main_switches - before.main_switches) * per_minute;
  for (const auto& [tid, cpu] : after.thread_cpu_s) {
    const auto was = before.thread_cpu_s.find(tid);
    if (was == before.thread_cpu_s.end()) continue;
    auto& [thread_cpu, switches] = cost.by_thread[after.thread_names.at(tid)];
    thread_cpu += (cpu - was->second) * per_minute;
    switches +=
        static_cast<double>(after.thread_switches.at(tid) - before.thread_switches.at(tid)) *
        per_minute;
  }
  return cost;
}

/// The app's and the minimal program's cost over the same period.
struct Row {
  std::string state;
  Cost app, minimal;
};

Row measure(const std::string& state, pid_t app, pid_t minimal, std::chrono::seconds period) {
  const Sample app_before = sample(app), minimal_before = sample(minimal);
  std::this_thread::sleep_for(period);
  const Sample app_after = sample(app), minimal_after = sample(minimal);
  Row row{state, cost_between(app_before, app_after, period),
          cost_between(minimal_before, minimal_after, period)};
  std::printf("measured: %-30s app %6.3f CPU s/min, %4.0f switches/min; minimal %6.3f, %4.0f\n",
              state.c_str(), row.app.cpu_s, row.app.main_switches, row.minimal.cpu_s,
              row.minimal.main_switches);
  std::fflush(stdout);
  return row;
}

int fail(const std::string& what, App* app = nullptr) {
  std::fprintf(stderr, "%s\n%s\n", what.c_str(), app ? app->output().c_str() : "");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds period(argc > 1 ? std::max(1, std::atoi(argv[1])) : 60);
  if (!ensure_test_bus_helper()) return fail("no tray watcher on the session bus");

  TestServer server;
  server.add_page("/", kServerPage);
  auto stream = server.add_event_stream(kStreamPath);

  // The connection page as the app serves it, for the minimal program.
  auto page = lunvor::config::EmbeddedAssets::compiled_in().get("/index.html");
  if (!page) return fail("no connection page");
  Profile files;
  const std::string page_path = files.dir() + "/index.html";
  std::ofstream(page_path, std::ios::binary) << *page;

  std::vector<Row> rows;
  Profile profile;
  auto app = App::start(profile);
  if (!app->wait_for_window()) return fail("no window", app.get());
  {
    // Neither page is touched by a click or a key before the clock starts.
    Profile minimal_profile;
    auto minimal = App::start(minimal_profile, {}, LUNVOR_MINIMAL_WEBVIEW, {page_path});
    std::this_thread::sleep_for(kSettle);
    if (!minimal->running()) return fail("the minimal program ended", minimal.get());
    rows.push_back(measure("connection page", app->pid(), minimal->pid(), period));
  }

  Profile minimal_profile;
  auto minimal = App::start(minimal_profile, {}, LUNVOR_MINIMAL_WEBVIEW, {server.origin() + "/"});
  if (!server.wait_for_result("shown", kTimeout)) return fail("no server page", minimal.get());
  server.clear();
  if (!connect_to(*app, server.origin())) return fail("cannot connect", app.get());
  if (server.wait_for_result("shown", kTimeout) != std::optional<std::string>("true")) {
    return fail("the server page did not sign in", app.get());
  }
  if (!stream->wait_for_connections(1, kTimeout)) return fail("no event stream", app.get());
  std::this_thread::sleep_for(kSettle);
  rows.push_back(measure("server page, stream open", app->pid(), minimal->pid(), period));

  if (!close_window(*app) || !wait_until([&] { return !window_visible(*app); })) {
    return fail("the window did not hide", app.get());
  }
  std::this_thread::sleep_for(kSettle);
  rows.push_back(measure("app hidden in the tray", app->pid(), minimal->pid(), period));
  if (stream->connected() != 1) return fail("the event stream closed", app.get());
  if (!minimal->running()) return fail("the minimal program ended", minimal.get());

  std::printf(
      "\nquiet %lld s after %lld s settling, per minute (goal: app tree <= %.1fx the "
      "minimal program's CPU, <= %.0f main-thread switches)\n",
      static_cast<long long>(period.count()), static_cast<long long>(kSettle.count()), kCpuGoal,
      kSwitchesGoal);
  std::printf("  %-26s %22s %10s %26s %10s\n", "state", "CPU s (app / minimal)", "ratio",
              "main switches (app / min.)", "ratio");
  bool met = true;
  for (const Row& row : rows) {
    const Cost &a = row.app, &m = row.minimal;
    const double cpu_ratio = m.cpu_s > 0 ? a.cpu_s / m.cpu_s : 0;
    const bool ok = cpu_ratio <= kCpuGoal && a.main_switches <= kSwitchesGoal;
    met = met && ok;
    // The minimal program's main thread may not wake at all in a quiet minute.
    char switch_ratio[32] = "-";
    if (m.main_switches > 0) {
      std::snprintf(switch_ratio, sizeof switch_ratio, "%.1fx", a.main_switches / m.main_switches);
    }
    std::printf("  %-26s %10.3f / %9.3f %9.2fx %12.0f / %11.0f %10s  %s\n", row.state.c_str(),
                a.cpu_s, m.cpu_s, cpu_ratio, a.main_switches, m.main_switches, switch_ratio,
                ok ? "goal met" : "GOAL NOT MET");
  }
  std::printf("\nCPU s per minute by program:\n");
  for (const Row& row : rows) {
    for (const Cost* cost : {&row.app, &row.minimal}) {
      std::printf("  %-26s %-8s", row.state.c_str(), cost == &row.app ? "app" : "minimal");
      for (const auto& [name, cpu] : cost->by_program) std::printf("  %s %.3f", name.c_str(), cpu);
      std::printf("\n");
    }
  }
  std::printf("\nthe program's own threads, CPU s / wake-ups per minute (those that woke):\n");
  for (const Row& row : rows) {
    for (const Cost* cost : {&row.app, &row.minimal}) {
      std::printf("  %-26s %-8s", row.state.c_str(), cost == &row.app ? "app" : "minimal");
      for (const auto& [name, use] : cost->by_thread) {
        if (use.second > 0) std::printf("  %s %.4f/%.0f", name.c_str(), use.first, use.second);
      }
      std::printf("\n");
    }
  }
  std::printf("\n%s\n", met ? "every state met the goal" : "some state missed the goal");
  return 0;
}
