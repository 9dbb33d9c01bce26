// Notification-stream benchmark over loopback, all in one run:
//  1. latency: the same event written to the stream task's connection and to a
//     plain curl reader's connection; median time from the server's write to
//     the notification request (a timestamping notification service) beside
//     the median time to the curl reader;
//  2. burst: 100,000 events written as fast as the socket takes them; handling
//     rate and resident memory before, at peak during, and after the burst;
//  3. idle: CPU time of the whole process while the stream stays open and
//     silent for 30 seconds (nothing may poll).
// Usage: bench_sse [--events N] [--idle-seconds S] [--samples K]

#include <curl/curl.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_desktop.h"
#include "loopback_http_server.h"
#include "sse_daemon/sse_daemon.h"

using lunvor::testing::Clock;
using lunvor::testing::LoopbackHttpServer;
using namespace std::chrono_literals;

namespace {

// Records when each notification was requested; keeps no per-event data.
class StampingNotifications : public lunvor::desktop::Notifications {
 public:
  lunvor::Result<void> show(const std::string&, const std::string&, Outcome) override {
    const auto now = Clock::now();
    std::lock_guard lock(m_mutex);
    ++count;
    last = now;
    m_changed.notify_all();
    return {};
  }
  Permission permission_state() override { return Permission::Granted; }
  Permission request_permission() override { return Permission::Granted; }
  lunvor::Result<void> on_action(std::function<void(const std::string&)>) override { return {}; }

  // Waits until `n` notifications in all were requested; the time of the last.
  std::optional<Clock::time_point> wait_for(uint64_t n, std::chrono::seconds limit) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, limit, [&] { return count >= n; })) return std::nullopt;
    return last;
  }

  uint64_t count = 0;
  Clock::time_point last;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

class BenchApp : public lunvor::desktop::AppHandle {
 public:
  std::shared_ptr<lunvor::desktop::Window> get_window(std::string_view label) override {
    return label == "main" ? m_window : nullptr;
  }
  lunvor::desktop::Notifications& notifications() override { return notes; }
  lunvor::desktop::LinkOpener& opener() override { std::abort(); }
  lunvor::desktop::CredentialStore& credentials() override { std::abort(); }
  lunvor::Result<void> build_tray(lunvor::desktop::TrayMenu,
                                  std::function<void(const std::string&)>) override {
    return {};
  }
  void run_on_main(std::function<void()> work) override { work(); }
  void exit(int) override {}
  StampingNotifications notes;

 private:
  std::shared_ptr<lunvor::desktop::Window> m_window =
      std::make_shared<lunvor::testing::FakeWindow>();
};

// A plain libcurl reader of the same stream: stamps the end of every event.
class CurlReader {
 public:
  explicit CurlReader(std::string url) : m_url(std::move(url)) {
    m_thread = std::thread([this] { run(); });
  }
  ~CurlReader() { m_thread.join(); }  // ends when the server closes the stream

  std::optional<Clock::time_point> wait_for(uint64_t n, std::chrono::seconds limit) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, limit, [&] { return m_events >= n; })) return std::nullopt;
    return m_last;
  }

 private:
  static size_t on_data(char* data, size_t size, size_t count, void* self) {
    auto& r = *static_cast<CurlReader*>(self);
    const auto now = Clock::now();
    const std::string_view chunk(data, size * count);
    uint64_t ends = 0;
    for (char ch : chunk) {
      ends += (ch == '\n' && r.m_prev_lf) ? 1 : 0;
      r.m_prev_lf = ch == '\n';
    }
    if (ends) {
      std::lock_guard lock(r.m_mutex);
      r.m_events += ends;
      r.m_last = now;
      r.m_changed.notify_all();
    }
    return size * count;
  }

  void run() {
    CURL* easy = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer curl");
    curl_easy_setopt(easy, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_data);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_perform(easy);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
  }

  std::string m_url;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_events = 0;
  bool m_prev_lf = false;
  Clock::time_point m_last;
  std::thread m_thread;
};

// The server side: remembers the open stream of each client by its token.
struct Streams {
  std::mutex mutex;
  std::condition_variable changed;
  LoopbackHttpServer::Connection* task = nullptr;
  LoopbackHttpServer::Connection* curl = nullptr;

  void serve(LoopbackHttpServer::Connection& c, const LoopbackHttpServer::Request& r) {
    c.write(LoopbackHttpServer::kStreamHead);
    const bool is_curl = r.head.find("Bearer curl") != std::string::npos;
    {
      std::lock_guard lock(mutex);
      (is_curl ? curl : task) = &c;
    }
    changed.notify_all();
    c.wait_closed();
    std::lock_guard lock(mutex);
    (is_curl ? curl : task) = nullptr;
  }
  void wait_both() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return task && curl; });
  }
};

std::string event_text(uint64_t n) {
  return "data: {\"id\":" + std::to_string(n) + ",\"title\":\"Bench\",\"message\":\"event " +
         std::to_string(n) + "\"}\n\n";
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU time of one thread (the stream task's).
double thread_cpu_seconds(std::thread& t) {
  clockid_t id;
  timespec ts{};
  if (pthread_getcpuclockid(t.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return -1;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t burst = 100'000;
  int idle_seconds = 30;
  int samples = 500;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--events") burst = std::stoull(argv[i + 1]);
    if (flag == "--idle-seconds") idle_seconds = std::stoi(argv[i + 1]);
    if (flag == "--samples") samples = std::stoi(argv[i + 1]);
  }
  setenv("no_proxy", "*", 1);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  Streams streams;
  auto server_owner =
      std::make_unique<LoopbackHttpServer>([&](auto& c, const auto& r) { streams.serve(c, r); });
  LoopbackHttpServer& server = *server_owner;
  auto app = std::make_shared<BenchApp>();
  auto [sender, receiver] =
      lunvor::base::make_watch(lunvor::StreamTarget{server.origin(), "bench"});
  // The time limit is raised so that the whole run stays on one connection.
  lunvor::sse_daemon::StreamTimings timings;
  timings.request_timeout = 10min;
  std::thread task([&, rx = std::move(receiver)]() mutable {
    lunvor::sse_daemon::run_stream_task(app, std::move(rx), timings);
  });
  auto reader = std::make_unique<CurlReader>(server.origin() + "/api/notifications/stream");
  streams.wait_both();

  // 1. Latency, the same write to both readers; the order alternates.
  std::vector<double> task_us, curl_us;
  uint64_t n = 0;
  for (int i = 0; i < samples; ++i) {
    ++n;
    const std::string text = event_text(n);
    Clock::time_point t_task, t_curl;
    auto write_task = [&] {
      t_task = Clock::now();
      streams.task->write(text);
    };
    auto write_curl = [&] {
      t_curl = Clock::now();
      streams.curl->write(text);
    };
    if (i % 2) {
      write_task();
      write_curl();
    } else {
      write_curl();
      write_task();
    }
    const auto got_task = app->notes.wait_for(n, 10s);
    const auto got_curl = reader->wait_for(n, 10s);
    if (!got_task || !got_curl) {
      std::fprintf(stderr, "event %llu was not delivered\n", static_cast<unsigned long long>(n));
      return 1;
    }
    task_us.push_back(micros(*got_task - t_task));
    curl_us.push_back(micros(*got_curl - t_curl));
    std::this_thread::sleep_for(2ms);
  }

  // 2. Burst to the stream task alone.
  const long rss_before = status_kib("VmRSS:");
  reset_peak_rss();
  const double cpu_burst_start = cpu_seconds();
  const auto burst_start = Clock::now();
  std::string batch;
  for (uint64_t i = 0; i < burst; ++i) {
    batch += event_text(++n);
    if (batch.size() > 64 * 1024 || i + 1 == burst) {
      streams.task->write(batch);
      batch.clear();
    }
  }
  const auto burst_done = app->notes.wait_for(n, 300s);
  if (!burst_done) {
    std::fprintf(stderr, "the burst was not handled in time\n");
    return 1;
  }
  const double burst_s = std::chrono::duration<double>(*burst_done - burst_start).count();
  const double cpu_burst = cpu_seconds() - cpu_burst_start;
  const long rss_peak = status_kib("VmHWM:");
  const long rss_after = status_kib("VmRSS:");

  // 3. Idle: the stream stays open and silent.
  const double cpu_idle_start = cpu_seconds();
  const double task_idle_start = thread_cpu_seconds(task);
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const double cpu_idle = cpu_seconds() - cpu_idle_start;
  const double task_idle = thread_cpu_seconds(task) - task_idle_start;

  std::printf("sse bench (loopback, one run)\n");
  std::printf("latency, server write -> notification request: median %.1f us (%d events)\n",
              median(task_us), samples);
  std::printf("latency, server write -> plain curl reader:    median %.1f us\n", median(curl_us));
  std::printf("latency ratio task/curl: %.2f (target <= 2)\n", median(task_us) / median(curl_us));
  std::printf("burst: %llu events handled in %.3f s = %.0f events/s (CPU %.3f s)\n",
              static_cast<unsigned long long>(burst), burst_s, static_cast<double>(burst) / burst_s,
              cpu_burst);
  std::printf("resident memory: before burst %ld KiB, peak during burst %ld KiB, after %ld KiB\n",
              rss_before, rss_peak, rss_after);
  std::printf(
      "CPU time during %d idle seconds with the stream open: stream task thread %.3f ms, "
      "whole process %.3f ms (the plain curl reader's easy loop wakes once a second)\n",
      idle_seconds, task_idle * 1000, cpu_idle * 1000);

  sender.send({server.origin(), std::nullopt});  // drops the stream; the task waits for a token
  { auto gone = std::move(sender); }             // and ends
  task.join();
  server_owner.reset();  // closes the curl reader's stream, which ends its thread
  reader.reset();
  return 0;
}
