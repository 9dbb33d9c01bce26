// The stream task against a real HTTP server on 127.0.0.1, with shortened
// waits. Tests act when the task reports a state (never after a guessed
// sleep), and lower bounds are measured between the task's own states, where
// a wait cannot end early. Nothing is bounded from above, which a busy
// machine could break: a wait that must not happen lasts longer than the test
// waits for anything (kNever), so that the state after it would not come,
// and the states the task passes through show which waits it made.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "../../support/fake_desktop.h"
#include "../../support/loopback_http_server.h"
#include "sse_daemon/sse_daemon.h"

using lunvor::StreamTarget;
using lunvor::sse_daemon::run_stream_task;
using lunvor::sse_daemon::StreamTimings;
using lunvor::testing::Clock;
using lunvor::testing::LoopbackHttpServer;
using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

namespace {

// Loopback requests must never take a proxy from the environment.
const bool kNoProxy = [] {
  setenv("no_proxy", "*", 1);
  setenv("NO_PROXY", "*", 1);
  return true;
}();

using Connection = LoopbackHttpServer::Connection;
using Request = LoopbackHttpServer::Request;

ms since(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<ms>(to - from);
}

StreamTimings timings(ms timeout, ms retry, ms pause) { return {timeout, retry, pause}; }

// Timers (the transfer library's above all) count whole milliseconds and may
// fire up to one early; lower bounds allow that much and no more.
constexpr ms kTimerGrain{5};

// A wait that a test never sees end by itself: longer than any of its waits
// for a state (20 s), and short enough that a task stuck in it still ends.
constexpr ms kNever = 60s;

using lunvor::sse_daemon::StreamTaskState;
using States = std::vector<StreamTaskState>;

/// The states' names, for failure messages.
std::string names(const States& states) {
  static const char* const kNames[] = {"WaitingForToken", "Requesting",     "Streaming",
                                       "RetryDelay",      "ReconnectPause", "Ended"};
  std::string out;
  for (StreamTaskState state : states) {
    out += (out.empty() ? "" : ", ") + std::string(kNames[static_cast<int>(state)]);
  }
  return out;
}

// The task on a thread of its own; dropping the sender at the end lets it
// finish, and the destructor joins it. Records every state the task enters.
class TaskRun {
 public:
  TaskRun(StreamTarget first, StreamTimings t,
          std::shared_ptr<lunvor::testing::FakeApp> with_app = nullptr) {
    if (with_app) app = std::move(with_app);
    auto [tx, rx] = lunvor::base::make_watch(std::move(first));
    m_sender.emplace(std::move(tx));
    m_thread = std::thread([this, app = app, rx = std::move(rx), t]() mutable {
      run_stream_task(app, std::move(rx), t, [this](StreamTaskState s) {
        {
          std::lock_guard lock(m_mutex);
          m_states.emplace_back(s, Clock::now());
        }
        m_changed.notify_all();
      });
    });
  }
  ~TaskRun() {
    m_sender.reset();
    m_thread.join();
  }
  Clock::time_point send(StreamTarget target) {
    const auto at = Clock::now();
    m_sender->send(std::move(target));
    return at;
  }
  /// Waits until the task has entered `state` for the `nth` time (from 1);
  /// the time it did, or nothing after 20 seconds.
  std::optional<Clock::time_point> wait_for(StreamTaskState state, size_t nth = 1) {
    std::unique_lock lock(m_mutex);
    std::optional<Clock::time_point> at;
    m_changed.wait_for(lock, 20s, [&] {
      size_t seen = 0;
      for (const auto& [s, t] : m_states) {
        if (s == state && ++seen == nth) {
          at = t;
          return true;
        }
      }
      return false;
    });
    return at;
  }
  std::vector<std::pair<StreamTaskState, Clock::time_point>> states() {
    std::lock_guard lock(m_mutex);
    return m_states;
  }
  std::shared_ptr<lunvor::testing::FakeApp> app = std::make_shared<lunvor::testing::FakeApp>();

 private:
  std::optional<lunvor::StreamTargetSender> m_sender;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::pair<StreamTaskState, Clock::time_point>> m_states;
  std::thread m_thread;
};

void respond_nothing(Connection&, const Request&) {}
void respond_stream(Connection& c, const Request&) {
  c.write(LoopbackHttpServer::kStreamHead);
  c.wait_closed();
}
LoopbackHttpServer::Responder respond_status(int status) {
  return [status](Connection& c, const Request&) {
    c.write(LoopbackHttpServer::status_response(status));
  };
}

}  // namespace

TEST(StreamTask, RunsTheReconnectionCycleWithItsFixedDurations) {
  // The task started by the application uses StreamTimings{}; the tests below
  // check what each of its members does, with shorter values.
  const StreamTimings used;
  struct Row {
    const char* name;
    ms actual, expected;
  };
  const Row rows[] = {
      {"request time limit, body included", used.request_timeout, 60s},
      {"retry delay after a failure or a status outside 200..299", used.retry_delay, 10s},
      {"pause after the stream phase and after a failure's retry delay", used.reconnect_pause, 3s},
      {"STREAM_REQUEST_TIMEOUT", lunvor::sse_daemon::STREAM_REQUEST_TIMEOUT, 60s},
      {"STREAM_RETRY_DELAY", lunvor::sse_daemon::STREAM_RETRY_DELAY, 10s},
      {"STREAM_RECONNECT_PAUSE", lunvor::sse_daemon::STREAM_RECONNECT_PAUSE, 3s},
  };
  for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected) << row.name;
}

TEST(StreamTask, SendsTheRequestExactlyAsExpected) {
  LoopbackHttpServer server(respond_stream);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string origin, token, expected_target, expected_auth;
  };
  const std::vector<Case> cases = {
      {server.origin() + "/base//", " tok en ", "/base/api/notifications/stream",
       "Bearer  tok en "},
      {server.origin(), "", "/api/notifications/stream", "Bearer "},
      // Paths go out as the URL Standard serialises them.
      {server.origin() + "/a b", "t", "/a%20b/api/notifications/stream", "Bearer t"},
      {server.origin() + "/a\\b/", "t", "/a/b/api/notifications/stream", "Bearer t"},
      {server.origin() + "/\xC3\xA4\xE2\x82\xAC", "t", "/%C3%A4%E2%82%AC/api/notifications/stream",
       "Bearer t"},
      {"HTTP://127.0.0.1:" + std::to_string(server.port()) + "/x/../%7e?q", "t",
       "/%7e?q/api/notifications/stream", "Bearer t"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].origin);
    TaskRun task({cases[i].origin, cases[i].token}, timings(10s, 10s, 10s));
    const auto seen = server.wait_for_requests(i + 1);
    ASSERT_EQ(seen.size(), i + 1);
    EXPECT_EQ(seen[i].head, "GET " + cases[i].expected_target + " HTTP/1.1\r\nHost: " + host +
                                "\r\nAccept: */*\r\nAuthorization: " + cases[i].expected_auth +
                                "\r\n\r\n");
  }
}

TEST(StreamTask, FollowsTheReconnectionSchedule) {
  // Spacing between the starts of consecutive requests, as the task enters
  // its requesting state, and the states it passes through in between. The
  // durations that must not be waited are kNever: the next request would not
  // come.
  using S = StreamTaskState;
  struct Case {
    const char* name;
    LoopbackHttpServer::Responder respond;
    StreamTimings t;
    ms at_least;
    States between;
  };
  const std::vector<Case> cases = {
      {"failed request: retry delay then pause",
       respond_nothing,
       timings(kNever, 500ms, 400ms),
       900ms,
       {S::RetryDelay, S::ReconnectPause}},
      {"401: retry delay only",
       respond_status(401),
       timings(kNever, 500ms, kNever),
       500ms,
       {S::RetryDelay}},
      {"403: retry delay only",
       respond_status(403),
       timings(kNever, 500ms, kNever),
       500ms,
       {S::RetryDelay}},
      {"500: retry delay only",
       respond_status(500),
       timings(kNever, 500ms, kNever),
       500ms,
       {S::RetryDelay}},
      {"204: empty stream, pause only",
       respond_status(204),
       timings(kNever, kNever, 400ms),
       400ms,
       {S::Streaming, S::ReconnectPause}},
      {"stream open past the time limit: cut, then pause",
       respond_stream,
       timings(700ms, kNever, 400ms),
       1100ms,
       {S::Streaming, S::ReconnectPause}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server(c.respond);
    TaskRun task({server.origin(), "tok"}, c.t);
    std::vector<Clock::time_point> starts;
    for (size_t n = 1; n <= 3; ++n) {
      const auto at = task.wait_for(StreamTaskState::Requesting, n);
      ASSERT_TRUE(at) << "request " << n;
      starts.push_back(*at);
    }
    EXPECT_EQ(server.wait_for_requests(3).size(), 3u);
    for (size_t i = 1; i < starts.size(); ++i) {
      const ms gap = since(starts[i - 1], starts[i]);
      EXPECT_GE(gap + kTimerGrain, c.at_least) << "between requests " << i - 1 << " and " << i;
    }
    // The states after each of the first two requests, up to the next one.
    std::vector<States> gaps;
    for (const auto& [state, at] : task.states()) {
      if (state == S::Requesting) {
        if (gaps.size() == 2) break;
        gaps.emplace_back();
      } else if (!gaps.empty()) {
        gaps.back().push_back(state);
      }
    }
    ASSERT_EQ(gaps.size(), 2u);
    for (const States& gap : gaps) EXPECT_EQ(names(gap), names(c.between));
  }
}

TEST(StreamTask, TimeLimitCutsAnOpenStreamFromTheRequestStart) {
  LoopbackHttpServer server(respond_stream);
  TaskRun task({server.origin(), "tok"}, timings(700ms, kNever, kNever));
  const auto started = task.wait_for(StreamTaskState::Requesting);
  const auto streaming = task.wait_for(StreamTaskState::Streaming);
  // The server keeps the stream open: only the time limit ends it.
  const auto ended = task.wait_for(StreamTaskState::ReconnectPause);
  ASSERT_TRUE(started && streaming && ended);
  EXPECT_GE(since(*started, *ended) + kTimerGrain, 700ms);
  EXPECT_TRUE(server.wait_for_close(0));
}

TEST(StreamTask, WaitsForATokenWithoutConnecting) {
  LoopbackHttpServer server(respond_stream);
  TaskRun task({server.origin(), std::nullopt}, timings(10s, 10s, 10s));
  ASSERT_TRUE(task.wait_for(StreamTaskState::WaitingForToken));
  EXPECT_TRUE(server.requests().empty());
  task.send({server.origin(), "tok"});
  EXPECT_EQ(server.wait_for_requests(1).size(), 1u);
}

TEST(StreamTask, AChangeEndsEachKindOfWait) {
  // The change is sent once the task has entered the wait, which would not
  // end by itself in time: the next request comes only through the change.
  {
    SCOPED_TRACE("retry delay after a failed request: the pause still follows");
    LoopbackHttpServer server(respond_stream);
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closed_port());
    TaskRun task({refused, "tok"}, timings(10s, kNever, 500ms));
    ASSERT_TRUE(task.wait_for(StreamTaskState::RetryDelay));
    const auto sent = task.send({server.origin(), "tok"});
    const auto seen = server.wait_for_requests(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_GE(since(sent, seen[0].at) + kTimerGrain, 500ms);
  }
  {
    SCOPED_TRACE("pause after the retry delay of a failed request");
    LoopbackHttpServer server(respond_nothing);
    TaskRun task({server.origin(), "tok"}, timings(10s, 300ms, kNever));
    ASSERT_TRUE(task.wait_for(StreamTaskState::ReconnectPause));
    task.send({server.origin(), "tok"});
    EXPECT_EQ(server.wait_for_requests(2).size(), 2u);
  }
  {
    SCOPED_TRACE("retry delay after a status outside 200..299: no pause follows");
    LoopbackHttpServer server(respond_status(401));
    TaskRun task({server.origin(), "tok"}, timings(10s, kNever, kNever));
    ASSERT_TRUE(task.wait_for(StreamTaskState::RetryDelay));
    task.send({server.origin(), "tok"});
    EXPECT_EQ(server.wait_for_requests(2).size(), 2u);
  }
  {
    SCOPED_TRACE("pause after the stream ended");
    LoopbackHttpServer server(respond_status(204));
    TaskRun task({server.origin(), "tok"}, timings(10s, kNever, kNever));
    ASSERT_TRUE(task.wait_for(StreamTaskState::ReconnectPause));
    task.send({server.origin(), "tok"});
    EXPECT_EQ(server.wait_for_requests(2).size(), 2u);
  }
}

TEST(StreamTask, ResendingTheSameTargetDropsTheStreamAndReconnectsOnce) {
  // The first connection carries one event; while the task is inside its
  // focus question (where changes are not watched for) both sends land, so
  // both are pending before the task's next wait whatever the machine's load.
  LoopbackHttpServer server([](Connection& c, const Request& r) {
    c.write(LoopbackHttpServer::kStreamHead);
    if (r.index == 0) c.write("data: {\"id\":1}\n\n");
    if (r.index == 1) c.write("data: {\"id\":2,\"message\":\"second stream\"}\n\n");
    c.wait_closed();
  });
  const StreamTarget target{server.origin(), "tok"};
  std::promise<void> asked, answer;
  std::shared_future<void> answered = answer.get_future().share();
  std::atomic<bool> first_question{true};
  auto app = std::make_shared<lunvor::testing::FakeApp>();
  app->window->on_focus_question = [&] {
    if (!first_question.exchange(false)) return;
    asked.set_value();
    answered.wait();
  };
  TaskRun task(target, timings(10s, 10s, 500ms), app);
  ASSERT_EQ(asked.get_future().wait_for(20s), std::future_status::ready);
  task.send(target);
  task.send(target);
  answer.set_value();
  ASSERT_TRUE(server.wait_for_close(0));
  const auto paused = task.wait_for(StreamTaskState::ReconnectPause);
  const auto again = task.wait_for(StreamTaskState::Requesting, 2);
  ASSERT_TRUE(paused && again);
  EXPECT_GE(since(*paused, *again) + kTimerGrain, 500ms);  // one pause after the drop
  const auto seen = server.wait_for_requests(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].head, seen[0].head);
  // Both sends were seen by the one wait that ended the first stream: the
  // second stream's event is handled, which a pending change would prevent.
  const auto until = Clock::now() + 20s;
  while (app->notes.shown_copy().empty() && Clock::now() < until) std::this_thread::sleep_for(5ms);
  const auto shown = app->notes.shown_copy();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].body, "second stream");
  EXPECT_FALSE(server.requests()[1].closed_at.has_value());
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(StreamTask, AChangeDuringTheRequestDropsTheStreamAtOnce) {
  // The first response head is held back until the change has been sent.
  std::promise<void> change_sent;
  std::shared_future<void> may_answer = change_sent.get_future().share();
  LoopbackHttpServer server([&](Connection& c, const Request& r) {
    if (r.index == 0) may_answer.wait();
    respond_stream(c, r);
  });
  TaskRun task({server.origin(), "tok"}, timings(kNever, kNever, 500ms));
  server.wait_for_requests(1);
  task.send({server.origin(), "tok"});
  change_sent.set_value();
  // The stream phase ends at its first wait, without any event; its time
  // limit is kNever, so only the change can end it.
  const auto streaming = task.wait_for(StreamTaskState::Streaming);
  const auto paused = task.wait_for(StreamTaskState::ReconnectPause);
  ASSERT_TRUE(streaming && paused);
  ASSERT_TRUE(server.wait_for_close(0));
  const auto again = task.wait_for(StreamTaskState::Requesting, 2);
  ASSERT_TRUE(again);
  EXPECT_GE(since(*paused, *again) + kTimerGrain, 500ms);
  EXPECT_EQ(server.wait_for_requests(2).size(), 2u);
}

TEST(StreamTask, ATargetWithoutTokenClosesTheStreamAndWaits) {
  LoopbackHttpServer server(respond_stream);
  TaskRun task({server.origin(), "tok"}, timings(10s, 10s, 300ms));
  ASSERT_TRUE(task.wait_for(StreamTaskState::Streaming));
  task.send({server.origin(), std::nullopt});
  ASSERT_TRUE(server.wait_for_close(0));
  ASSERT_TRUE(task.wait_for(StreamTaskState::WaitingForToken));
  EXPECT_EQ(server.requests().size(), 1u);
  task.send({server.origin(), "new"});
  const auto seen = server.wait_for_requests(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[1].head.find("Authorization: Bearer new\r\n"), std::string::npos);
}

TEST(StreamTask, ShowsEventsOnceAcrossReconnectionsAndEndsWithTheSender) {
  // Every connection repeats the same two events, then ends.
  LoopbackHttpServer server([](Connection& c, const Request&) {
    c.write(LoopbackHttpServer::kStreamHead);
    c.write(": hello\n\ndata: {\"id\":1,\"title\":\"A\",\"message\":\"one\"}\n\n");
    c.write("data: {\"id\":\"2\",\"sender\":\"B\",\n");
    c.write("data: \"body\":\" two \"}\r\n\r\n");
  });
  auto task =
      std::make_unique<TaskRun>(StreamTarget{server.origin(), "tok"}, timings(10s, 10s, 100ms));
  server.wait_for_requests(3);
  const auto app = task->app;
  task.reset();  // returns only once the task has ended
  const auto shown = app->notes.shown_copy();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "A");
  EXPECT_EQ(shown[0].body, "one");
  EXPECT_EQ(shown[1].title, "B");
  EXPECT_EQ(shown[1].body, "two");
}
