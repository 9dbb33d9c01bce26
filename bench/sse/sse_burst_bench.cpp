// Main-loop responsiveness while a server bursts 100,000 events at the
// notification stream. The whole path is real except the window: the stream
// task reads a loopback server, asks the focus question through the main
// loop's queue (as the GTK window does), and shows every notification through
// the desktop notification service on a private session bus, where the test
// bus helper records it. A 5 ms timer on the main loop records how late it
// fires; the longest lateness is the longest stall of the window. Then the
// same for one notification that the server takes 2 s to answer.
// Usage (on a bus of its own): with-display-and-bus.sh <conf> bench_sse_burst [--events N]

#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_desktop.h"
#include "loopback_http_server.h"
#include "shell/gtk/main_queue.h"
#include "shell/gtk/services.h"
#include "sse_daemon/sse_daemon.h"

using lunvor::testing::LoopbackHttpServer;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The window as the task sees it: the focus question waits for the main loop,
// like the GTK window's, and is answered "not focused".
std::shared_ptr<lunvor::desktop::Window> main_loop_window() {
  auto window = std::make_shared<lunvor::testing::FakeWindow>();
  window->on_focus_question = [] {
    (void)lunvor::shell::gtk::call_on_main<bool>(lunvor::shell::gtk::MainQueue::get(),
                                                 [] { return lunvor::Result<bool>(false); });
  };
  return window;
}

class BurstApp : public lunvor::desktop::AppHandle {
 public:
  explicit BurstApp(std::unique_ptr<lunvor::desktop::Notifications> notes)
      : m_notes(std::move(notes)) {}
  std::shared_ptr<lunvor::desktop::Window> get_window(std::string_view label) override {
    return label == "main" ? m_window : nullptr;
  }
  lunvor::desktop::Notifications& notifications() override { return *m_notes; }
  lunvor::desktop::LinkOpener& opener() override { std::abort(); }
  lunvor::desktop::CredentialStore& credentials() override { std::abort(); }
  lunvor::Result<void> build_tray(lunvor::desktop::TrayMenu,
                                  std::function<void(const std::string&)>) override {
    return {};
  }
  void run_on_main(std::function<void()> work) override {
    lunvor::shell::gtk::MainQueue::get().post(std::move(work));
  }
  void exit(int) override {}

 private:
  std::unique_ptr<lunvor::desktop::Notifications> m_notes;
  std::shared_ptr<lunvor::desktop::Window> m_window = main_loop_window();
};

size_t count_lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buf(1 << 20);
  size_t n = 0;
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    n += static_cast<size_t>(std::count(buf.data(), buf.data() + in.gcount(), '\n'));
  }
  return n;
}

struct Lateness {
  SteadyClock::time_point expected;
  std::vector<double> late_ms;
  bool recording = false;
};

constexpr auto kTick = 5ms;

gboolean on_tick(gpointer data) {
  auto& l = *static_cast<Lateness*>(data);
  const auto now = SteadyClock::now();
  if (l.recording) {
    l.late_ms.push_back(
        std::max(0.0, std::chrono::duration<double, std::milli>(now - l.expected).count()));
  }
  l.expected = now + kTick;
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("no_proxy", "*", 1);
  setenv("NO_PROXY", "*", 1);
  size_t events = 100'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--events") == 0) events = std::stoul(argv[i + 1]);
  }

  // The recording notification server.
  const fs::path dir = fs::temp_directory_path() / ("lunvor-burst-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path record = dir / "record", ready = dir / "ready";
  const pid_t helper = fork();
  if (helper == 0) {
    execl(LUNVOR_TEST_BUS_HELPER, LUNVOR_TEST_BUS_HELPER, "--record", record.c_str(),
          "--ready-file", ready.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 400 && !fs::exists(ready); ++i) std::this_thread::sleep_for(25ms);
  if (!fs::exists(ready)) {
    std::fprintf(stderr, "the test bus helper did not start\n");
    return 1;
  }

  auto& queue = lunvor::shell::gtk::MainQueue::get();
  queue.bind_current_thread();
  auto app = std::make_shared<BurstApp>(lunvor::shell::gtk::make_notifications("Lunvor"));

  std::atomic<bool> go{false};
  LoopbackHttpServer server(
      [&](LoopbackHttpServer::Connection& c, const LoopbackHttpServer::Request& r) {
        if (r.index != 0) return;
        c.write(LoopbackHttpServer::kStreamHead);
        while (!go) std::this_thread::sleep_for(1ms);
        std::string batch;
        for (size_t n = 0; n < events; ++n) {
          batch += "data: {\"id\":" + std::to_string(n) +
                   ",\"title\":\"Anna\",\"message\":\"Nachricht " + std::to_string(n) + "\"}\n\n";
          if (batch.size() > 64 * 1024) {
            c.write(batch);
            batch.clear();
          }
        }
        c.write(batch);
        c.wait_closed();
      });
  auto [tx, rx] = lunvor::base::make_watch(lunvor::StreamTarget{server.origin(), "tok"});
  std::optional<lunvor::StreamTargetSender> sender(std::move(tx));
  std::thread task([app, rx = std::move(rx)]() mutable {
    lunvor::sse_daemon::run_stream_task(app, std::move(rx), {600s, 600s, 600s});
  });

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Lateness lateness;
  lateness.expected = SteadyClock::now() + kTick;
  g_timeout_add(static_cast<guint>(kTick.count()), &on_tick, &lateness);

  // A watcher thread counts recorded notifications and ends the loop.
  std::atomic<size_t> delivered{0};
  SteadyClock::time_point start, end;
  std::thread watcher([&] {
    server.wait_for_requests(1);
    std::this_thread::sleep_for(300ms);
    queue.post([&] {
      lateness.recording = true;
      start = SteadyClock::now();
      go = true;
    });
    const auto limit = SteadyClock::now() + 600s;
    while ((delivered = count_lines(record)) < events && SteadyClock::now() < limit) {
      std::this_thread::sleep_for(100ms);
    }
    queue.post([&] {
      end = SteadyClock::now();
      lateness.recording = false;
      g_main_loop_quit(loop);
    });
  });
  g_main_loop_run(loop);
  watcher.join();

  sender.reset();  // wakes the task, which ends
  task.join();

  auto late = lateness.late_ms;
  std::sort(late.begin(), late.end());
  const double worst = late.empty() ? 0 : late.back();
  const double p99 = late.empty() ? 0 : late[late.size() * 99 / 100];
  const double seconds = std::chrono::duration<double>(end - start).count();
  std::printf("burst of %zu events: %zu notifications delivered in order in %.1f s (%.0f/s)\n",
              events, delivered.load(), seconds, delivered / std::max(seconds, 1e-9));
  std::printf(
      "main loop during the burst: %zu ticks of %lld ms, lateness p99 %.2f ms, longest %.2f ms  "
      "[%s]\n",
      late.size(), static_cast<long long>(kTick.count()), p99, worst,
      worst < 50 && delivered == events ? "ok" : "FAIL");

  // Order: the recorded bodies follow the stream's order.
  bool in_order = true;
  {
    std::ifstream in(record);
    size_t n = 0;
    for (std::string line; std::getline(in, line); ++n) {
      if (line.find("\"body\":\"Nachricht " + std::to_string(n) + "\"") == std::string::npos) {
        in_order = false;
        break;
      }
    }
  }
  std::printf("order kept: %s\n", in_order ? "yes" : "no");

  // Then one notification that the server answers 2 s late, shown from the
  // main loop as a bridge call shows it: how late the loop runs meanwhile.
  const double slow_worst = [&] {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* done = bus ? g_dbus_connection_call_sync(
                               bus, "org.freedesktop.Notifications", "/dev/lunvorlabs/TestBus",
                               "dev.lunvorlabs.TestBus", "ConfigureNotifications",
                               g_variant_new("(bsu)", FALSE, "", 2000u), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr)
                         : nullptr;
    if (bus) g_object_unref(bus);
    if (!done) return -1.0;
    g_variant_unref(done);
    lateness.late_ms.clear();
    queue.post([&] {
      lateness.expected = SteadyClock::now() + kTick;
      lateness.recording = true;
      auto shown = app->notifications().show("Langsam", "y", [&](lunvor::Result<void>) {
        queue.post([&] {
          lateness.recording = false;
          g_main_loop_quit(loop);
        });
      });
      if (!shown) g_main_loop_quit(loop);
    });
    g_main_loop_run(loop);
    return lateness.late_ms.empty()
               ? 0.0
               : *std::max_element(lateness.late_ms.begin(), lateness.late_ms.end());
  }();
  std::printf(
      "main loop while the notification server takes 2 s to answer: longest lateness %.2f ms\n",
      slow_worst);
  kill(helper, SIGTERM);
  waitpid(helper, nullptr, 0);
  fs::remove_all(dir);
  return worst < 50 && delivered == events && in_order ? 0 : 1;
}
