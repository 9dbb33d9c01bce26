// Memory of the notification-stream task against a hostile server on loopback:
//  1. one `data:` line of 1 GiB without a line end until its last byte;
//  2. one event of 1 GiB of short data lines without its closing blank line.
// After each, the server sends a small event; it must still be shown. Prints
// the process's resident memory with the stream open and idle, its peak while
// the gigabyte streams through, and the growth, which must stay under 8 MiB.
// Usage: bench_sse_bound [--mib N] (default 1024)

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "fake_desktop.h"
#include "loopback_http_server.h"
#include "sse_daemon/sse_daemon.h"

using lunvor::testing::LoopbackHttpServer;
using namespace std::chrono_literals;

namespace {

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

bool wait_for_shown(lunvor::testing::FakeApp& app, size_t n, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (app.notes.shown_copy().size() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct Outcome {
  long idle_kib = 0, peak_kib = 0;
  bool after_shown = false;
  double seconds = 0;
};

// `body(c)` writes the hostile gigabyte; the event "after" follows it.
template <typename Body>
Outcome run(Body body) {
  std::atomic<bool> go{false};
  LoopbackHttpServer server(
      [&](LoopbackHttpServer::Connection& c, const LoopbackHttpServer::Request& r) {
        if (r.index != 0) return;
        c.write(LoopbackHttpServer::kStreamHead);
        c.write("data: {\"id\":\"first\",\"message\":\"first\"}\n\n");
        while (!go) std::this_thread::sleep_for(1ms);
        body(c);
        c.write("data: {\"id\":\"after\",\"message\":\"after\"}\n\n");
        c.wait_closed();
      });
  auto app = std::make_shared<lunvor::testing::FakeApp>();
  auto [tx, rx] = lunvor::base::make_watch(lunvor::StreamTarget{server.origin(), "tok"});
  std::optional<lunvor::StreamTargetSender> sender(std::move(tx));
  // A time limit long enough for the gigabyte on a slow machine.
  std::thread task([app, rx = std::move(rx)]() mutable {
    lunvor::sse_daemon::run_stream_task(app, std::move(rx), {600s, 600s, 600s});
  });
  Outcome out;
  wait_for_shown(*app, 1, 30s);
  std::this_thread::sleep_for(200ms);
  out.idle_kib = status_kib("VmRSS:");
  reset_peak_rss();
  const auto start = std::chrono::steady_clock::now();
  go = true;
  out.after_shown = wait_for_shown(*app, 2, 590s);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.peak_kib = status_kib("VmHWM:");
  sender.reset();
  task.join();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("no_proxy", "*", 1);
  setenv("NO_PROXY", "*", 1);
  size_t mib = 1024;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mib") == 0) mib = std::stoul(argv[i + 1]);
  }
  const std::string block(1024 * 1024, 'x');
  std::string lines;  // 1 MiB of data lines of 1 KiB each
  for (int i = 0; i < 1024; ++i) lines += "data: " + std::string(1017, 'y') + "\n";

  struct Scenario {
    const char* name;
    std::function<void(LoopbackHttpServer::Connection&)> body;
  };
  const Scenario scenarios[] = {
      {"one data line without a line end",
       [&](LoopbackHttpServer::Connection& c) {
         c.write("data: ");
         for (size_t i = 0; i < mib; ++i) c.write(block);
         c.write("\n\n");
       }},
      {"one event without its blank line",
       [&](LoopbackHttpServer::Connection& c) {
         for (size_t i = 0; i < mib; ++i) c.write(lines);
         c.write("\n");
       }},
  };
  bool ok = true;
  for (const auto& s : scenarios) {
    const Outcome o = run(s.body);
    const long growth = o.peak_kib - o.idle_kib;
    const bool pass = o.after_shown && growth < 8 * 1024;
    ok = ok && pass;
    std::printf(
        "%-36s %zu MiB in %.1f s: idle RSS %ld KiB, peak RSS %ld KiB, growth %ld KiB, "
        "next event shown: %s  [%s]\n",
        s.name, mib, o.seconds, o.idle_kib, o.peak_kib, growth, o.after_shown ? "yes" : "no",
        pass ? "ok" : "FAIL");
  }
  return ok ? 0 : 1;
}
