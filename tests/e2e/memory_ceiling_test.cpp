// The memory ceiling beyond one web content process, end to end: the real
// app on a server page that puts its memory where the page's own process
// does not hold it. Blobs live in the web engine's network process, which is
// stopped at its own ceiling while the page, its bridge calls and the
// notification stream go on; a page and its shared worker live in two web
// content processes, of which the larger is stopped once the two together
// pass the ceiling.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "e2e.h"
#include "shell/gtk/memory_ceiling_gtk.h"
#include "test_server.h"

namespace lunvor::e2e {
namespace {

using testing::TestServer;
using namespace std::chrono_literals;

constexpr const char* kStreamPath = "/api/notifications/stream";
// Writing some 2.5 GiB takes over a minute on a busy machine (two cores
// shared with other busy programs).
constexpr Millis kFillTimeout = 5min;
constexpr long kCeilingMiB = shell::gtk::kWebResidentCeilingMiB;
// What a stop may come to at most: the watch reads at intervals while the
// page grows.
constexpr long kStopBelowMiB = 3072;

// The server's page: signs in (the notification stream then connects) and
// calls the bridge; the link over the whole page leads to "/blobs".
constexpr const char* kServerPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>
<a id="link" href="/blobs" style="position:fixed;inset:0;display:block">Blobs</a>
<script>
  window.__LUNVOR__.core.invoke('store_tokens', { tokens: { server_url: location.origin,
      access_token: 'server-token', refresh_token: 'r', expires_at_timestamp: 1900000000 } })
    .then(() => window.__LUNVOR__.core.invoke('is_notification_permission_granted', {}))
    .then((value) => report('ready', { value }), (error) => report('ready', { error }));
</script>
</body></html>
)HTML";

// Hands @COUNT@ Blobs of 64 MiB each to the engine, about 200 MiB a second,
// and keeps them. The key "p" calls the bridge and reports its answer.
constexpr const char* kBlobPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>blobs
<script>
  const blobs = [];
  report('filling', true);
  setTimeout(function more() {
    if (blobs.length >= @COUNT@) { report('filled', blobs.length); return; }
    const bytes = new Uint8Array(64 << 20);
    bytes.fill(blobs.length + 1);
    blobs.push(new Blob([bytes]));
    setTimeout(more, 300);
  }, 100);
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'p') return;
    window.__LUNVOR__.core.invoke('is_notification_permission_granted', {})
      .then((value) => report('after', { value, blobs: blobs.length }),
            (error) => report('after', { error }));
  });
</script>
</body></html>
)HTML";

// A page and its shared worker each grow to @MIB@ MiB, in slices.
constexpr const char* kWorkerPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>worker
<script>
  const worker = new SharedWorker('/worker.js');
  worker.port.start();
  worker.port.postMessage(@MIB@);
  const hoard = [];
  report('growing', true);
  setTimeout(function grow() {
    if (hoard.length >= @MIB@) return;
    for (let i = 0; i < 8; ++i) hoard.push(new Float64Array(1 << 17).fill(hoard.length));
    setTimeout(grow, 20);
  }, 100);
</script>
</body></html>
)HTML";
constexpr const char* kWorker = R"JS(
const hoard = [];
onconnect = (event) => {
  const port = event.ports[0];
  port.onmessage = (message) => {
    fetch('/result/worker-growing', { method: 'POST', body: 'true' });
    setTimeout(function grow() {
      if (hoard.length >= message.data) return;
      for (let i = 0; i < 8; ++i) hoard.push(new Float64Array(1 << 17).fill(hoard.length));
      setTimeout(grow, 20);
    }, 100);
  };
  port.start();
};
)JS";
constexpr const char* kCalmPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>calm
<script>report('calm', true);</script>
</body></html>
)HTML";

/// The memory a process holds, resident plus swapped, in MiB; 0 once gone.
long memory_mib(pid_t pid) {
  return (proc_number(pid, "status", "VmRSS:") + proc_number(pid, "status", "VmSwap:")) / 1024;
}

/// The children of `app` whose program file is the engine's `name`.
std::vector<pid_t> engine_processes(pid_t app, const std::string& name) {
  std::vector<pid_t> found;
  const std::vector<pid_t> children = children_by_parent()[app];
  for (pid_t pid : children) {
    std::error_code error;
    const auto program =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (!error && program.filename() == name) found.push_back(pid);
  }
  return found;
}

/// A stop the app told: the process's own memory and what was counted
/// against the ceiling (all web content together for web content), in MiB.
struct Stop {
  long own = 0, counted = 0;
};

/// The stops of this kind of process ("network", "web content") the app
/// told, oldest first.
std::vector<Stop> stops_told(const App& app, const std::string& kind) {
  const std::string output = app.output();
  const std::string told = "lunvor: " + kind + " process ";
  std::vector<Stop> figures;
  for (size_t at = output.find(told); at != std::string::npos; at = output.find(told, at + 1)) {
    int pid = 0;
    Stop stop;
    if (std::sscanf(output.c_str() + at + told.size(),
                    "%d stopped at %ld MiB resident and swapped (%ld MiB counted", &pid, &stop.own,
                    &stop.counted) == 3) {
      figures.push_back(stop);
    }
  }
  return figures;
}

class MemoryCeilingE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ensure_test_bus_helper());
    stream = server.add_event_stream(kStreamPath);
  }

  /// Starts the app and confirms the test server on the connection page.
  void start_on_server() {
    app = App::start(profile);
    ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
    ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
    ASSERT_TRUE(connect_to(*app, server.origin()));
  }

  TestServer server;
  std::shared_ptr<testing::EventStream> stream;
  Profile profile;
  std::unique_ptr<App> app;
};

TEST_F(MemoryCeilingE2E, BlobsPastTheCeilingStopTheNetworkProcessAndThePageGoesOn) {
  constexpr int kBlobs = 46;  // 2944 MiB
  server.add_page("/", kServerPage);
  server.add_page("/blobs", with(kBlobPage, "@COUNT@", std::to_string(kBlobs)));
  start_on_server();
  ASSERT_EQ(server.wait_for_result("ready", kTimeout),
            std::optional<std::string>(R"({"value":true})"))
      << app->output();
  ASSERT_TRUE(stream->wait_for_connections(1, kTimeout)) << app->output();

  const auto geometry = app->geometry();
  ASSERT_TRUE(geometry.has_value());
  ASSERT_TRUE(click(app->window(), geometry->width / 2, geometry->height / 2));
  ASSERT_TRUE(server.wait_for_result("filling", kTimeout).has_value()) << app->output();

  // Until the app tells the stop: the largest figure seen of the network
  // process, and of the page's own process.
  long network_peak = 0, web_peak = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        for (pid_t pid : engine_processes(app->pid(), "WebKitNetworkProcess")) {
          network_peak = std::max(network_peak, memory_mib(pid));
        }
        for (pid_t pid : web_processes(app->pid())) web_peak = std::max(web_peak, memory_mib(pid));
        return !stops_told(*app, "network").empty();
      },
      kFillTimeout))
      << "network process peak " << network_peak << " MiB\n"
      << app->output();
  std::printf("peak: network process %ld MiB, the page's process %ld MiB\n", network_peak,
              web_peak);
  EXPECT_GT(network_peak, kCeilingMiB * 3 / 4) << "the Blobs did not go to the network process";
  EXPECT_LT(network_peak, kStopBelowMiB);
  const auto stopped = stops_told(*app, "network");
  ASSERT_EQ(stopped.size(), 1u) << app->output();
  std::printf("network process stopped at %ld MiB\n", stopped[0].own);
  EXPECT_GE(stopped[0].own, kCeilingMiB);
  EXPECT_LT(stopped[0].own, kStopBelowMiB);
  EXPECT_TRUE(stops_told(*app, "web content").empty()) << app->output();

  // The page goes on: the rest of its Blobs go to a new network process, and
  // the user's key reaches it; its bridge call is admitted.
  EXPECT_EQ(server.wait_for_result("filled", kFillTimeout), std::to_string(kBlobs))
      << app->output();
  std::optional<std::string> after;
  ASSERT_TRUE(wait_until([&] {
    after = server.wait_for_result("after", 0ms);
    return after || (activate(app->window()) && key("p") &&
                     (after = server.wait_for_result("after", 2000ms)));
  })) << app->output();
  EXPECT_EQ(*after, R"({"value":true,"blobs":)" + std::to_string(kBlobs) + "}");
  EXPECT_EQ(stops_told(*app, "network").size(), 1u) << app->output();

  // The notification stream is connected. It renews its request by its own
  // time limit (a minute), so on a busy machine this test may see several.
  EXPECT_TRUE(wait_until([&] { return stream->connected() == 1; })) << app->output();
  EXPECT_TRUE(app->running()) << app->output();
}

TEST_F(MemoryCeilingE2E, APageAndItsSharedWorkerTogetherPastTheCeilingLoseOne) {
  // Each alone stays well below the ceiling.
  const long each_mib = kCeilingMiB * 2 / 3;
  server.add_page("/", with(kWorkerPage, "@MIB@", std::to_string(each_mib)));
  server.add_page("/worker.js", kWorker, "text/javascript");
  start_on_server();
  ASSERT_TRUE(server.wait_for_result("growing", kTimeout).has_value()) << app->output();
  ASSERT_TRUE(server.wait_for_result("worker-growing", kTimeout).has_value()) << app->output();
  // Loaded again after a stop, the page stays calm.
  server.add_page("/", kCalmPage);

  // Until the app tells the stop: the largest sum of the app's web content
  // processes seen, and the largest second-largest one (the worker's
  // process, or the page's).
  long together_peak = 0, second_peak = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        std::vector<long> sizes;
        for (pid_t pid : web_processes(app->pid())) sizes.push_back(memory_mib(pid));
        std::ranges::sort(sizes, std::greater<>());
        long together = 0;
        for (long size : sizes) together += size;
        together_peak = std::max(together_peak, together);
        if (sizes.size() > 1) second_peak = std::max(second_peak, sizes[1]);
        return !stops_told(*app, "web content").empty();
      },
      kFillTimeout))
      << "together " << together_peak << " MiB\n"
      << app->output();
  std::printf("peak: web content together %ld MiB, the second process %ld MiB\n", together_peak,
              second_peak);
  EXPECT_GT(second_peak, kCeilingMiB / 4) << "the worker did not grow in a process of its own";
  EXPECT_LT(together_peak, kStopBelowMiB);
  const auto stopped = stops_told(*app, "web content");
  ASSERT_EQ(stopped.size(), 1u) << app->output();
  std::printf("web content process stopped at %ld MiB of its own, %ld MiB together\n",
              stopped[0].own, stopped[0].counted);
  EXPECT_GE(stopped[0].counted, kCeilingMiB);
  EXPECT_LT(stopped[0].counted, kStopBelowMiB);
  EXPECT_LT(stopped[0].own, kCeilingMiB) << "stopped on its own, not together";
  EXPECT_TRUE(stops_told(*app, "network").empty()) << app->output();
  EXPECT_TRUE(app->running()) << app->output();
}

}  // namespace
}  // namespace lunvor::e2e
