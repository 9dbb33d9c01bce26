// The stream task against a real HTTP server on 127.0.0.1, with shortened
// waits. Spacing between requests is measured on the server's side; checks are
// lower bounds plus upper bounds far from the next possible outcome, so a busy
// machine cannot make them fail.

#include "sse_daemon/sse_daemon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "../../support/fake_desktop.h"
#include "../../support/loopback_http_server.h"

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

// The task on a thread of its own; dropping the sender at the end lets it
// finish, and the destructor joins it.
class TaskRun {
 public:
  TaskRun(StreamTarget first, StreamTimings t,
          std::shared_ptr<lunvor::testing::FakeApp> with_app = nullptr) {
    if (with_app) app = std::move(with_app);
    auto [tx, rx] = lunvor::platform::make_watch(std::move(first));
    m_sender.emplace(std::move(tx));
    m_thread = std::thread(
        [app = app, rx = std::move(rx), t]() mutable { run_stream_task(app, std::move(rx), t); });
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
  std::shared_ptr<lunvor::testing::FakeApp> app = std::make_shared<lunvor::testing::FakeApp>();

 private:
  std::optional<lunvor::StreamTargetSender> m_sender;
  std::thread m_thread;
};

void respond_nothing(Connection&, const Request&) {}
void respond_stream(Connection& c, const Request&) {
  c.write(LoopbackHttpServer::kStreamHead);
  c.wait_closed();
}
LoopbackHttpServer::Responder respond_status(int status) {
  return [status](Connection& c, const Request&) { c.write(LoopbackHttpServer::status_response(status)); };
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
      {server.origin() + "/base//", " tok en ", "/base/api/notifications/stream", "Bearer  tok en "},
      {server.origin(), "", "/api/notifications/stream", "Bearer "},
      // Paths go out as the URL Standard serialises them.
      {server.origin() + "/a b", "t", "/a%20b/api/notifications/stream", "Bearer t"},
      {server.origin() + "/a\\b/", "t", "/a/b/api/notifications/stream", "Bearer t"},
      {server.origin() + "/\xC3\xA4\xE2\x82\xAC", "t", "/%C3%A4%E2%82%AC/api/notifications/stream", "Bearer t"},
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
  constexpr ms kArrivalSlack{50};
  struct Case {
    const char* name;
    LoopbackHttpServer::Responder respond;
    StreamTimings t;
    ms at_least, less_than;  // spacing between consecutive requests
  };
  const std::vector<Case> cases = {
      {"failed request: retry delay then pause", respond_nothing, timings(5s, 500ms, 400ms), 900ms, 5s},
      {"401: retry delay only", respond_status(401), timings(5s, 500ms, 2s), 500ms, 2500ms},
      {"403: retry delay only", respond_status(403), timings(5s, 500ms, 2s), 500ms, 2500ms},
      {"500: retry delay only", respond_status(500), timings(5s, 500ms, 2s), 500ms, 2500ms},
      {"204: empty stream, pause only", respond_status(204), timings(5s, 3s, 400ms), 400ms, 3s},
      {"stream open past the time limit: cut, then pause", respond_stream, timings(700ms, 5s, 400ms),
       1100ms, 5s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server(c.respond);
    TaskRun task({server.origin(), "tok"}, c.t);
    const auto seen = server.wait_for_requests(3);
    ASSERT_EQ(seen.size(), 3u);
    for (size_t i = 1; i < seen.size(); ++i) {
      const ms gap = since(seen[i - 1].at, seen[i].at);
      // The server sees a request a little after the task starts it, and the
      // time limit counts from the start: allow that setup time on the lower bound.
      EXPECT_GE(gap + kArrivalSlack, c.at_least) << "between requests " << i - 1 << " and " << i;
      EXPECT_LT(gap, c.less_than) << "between requests " << i - 1 << " and " << i;
    }
  }
}

TEST(StreamTask, TimeLimitCutsAnOpenStreamFromTheRequestStart) {
  LoopbackHttpServer server(respond_stream);
  TaskRun task({server.origin(), "tok"}, timings(700ms, 5s, 5s));
  server.wait_for_requests(1);
  const auto closed = server.wait_for_close(0);
  ASSERT_TRUE(closed);
  EXPECT_GE(since(server.requests()[0].at, *closed), 600ms);
}

TEST(StreamTask, WaitsForATokenWithoutConnecting) {
  LoopbackHttpServer server(respond_stream);
  TaskRun task({server.origin(), std::nullopt}, timings(10s, 10s, 10s));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(server.requests().empty());
  task.send({server.origin(), "tok"});
  EXPECT_EQ(server.wait_for_requests(1).size(), 1u);
}

TEST(StreamTask, AChangeEndsEachKindOfWait) {
  // Refused connection, change during the retry delay: the pause still follows.
  {
    SCOPED_TRACE("retry delay after a failed request");
    LoopbackHttpServer server(respond_stream);
    const std::string refused = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closed_port());
    TaskRun task({refused, "tok"}, timings(10s, 5s, 500ms));
    std::this_thread::sleep_for(200ms);
    const auto sent = task.send({server.origin(), "tok"});
    const auto seen = server.wait_for_requests(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_GE(since(sent, seen[0].at), 500ms);
    EXPECT_LT(since(sent, seen[0].at), 4s);
  }
  {
    SCOPED_TRACE("pause after the retry delay of a failed request");
    LoopbackHttpServer server(respond_nothing);
    TaskRun task({server.origin(), "tok"}, timings(10s, 300ms, 5s));
    const auto first = server.wait_for_requests(1);
    std::this_thread::sleep_until(first[0].at + 300ms + 500ms);
    const auto sent = task.send({server.origin(), "tok"});
    const auto seen = server.wait_for_requests(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_LT(since(sent, seen[1].at), 3s);
  }
  {
    SCOPED_TRACE("retry delay after a status outside 200..299: no pause follows");
    LoopbackHttpServer server(respond_status(401));
    TaskRun task({server.origin(), "tok"}, timings(10s, 5s, 5s));
    const auto first = server.wait_for_requests(1);
    std::this_thread::sleep_until(first[0].at + 300ms);
    const auto sent = task.send({server.origin(), "tok"});
    const auto seen = server.wait_for_requests(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_LT(since(sent, seen[1].at), 3s);
  }
  {
    SCOPED_TRACE("pause after the stream ended");
    LoopbackHttpServer server(respond_status(204));
    TaskRun task({server.origin(), "tok"}, timings(10s, 10s, 5s));
    const auto first = server.wait_for_requests(1);
    std::this_thread::sleep_until(first[0].at + 300ms);
    const auto sent = task.send({server.origin(), "tok"});
    const auto seen = server.wait_for_requests(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_LT(since(sent, seen[1].at), 3s);
  }
}

TEST(StreamTask, ResendingTheSameTargetDropsTheStreamAndReconnectsOnce) {
  // The first connection carries one event; while the task is inside its
  // focus question (where changes are not watched for) both sends land, so
  // both are pending before the task's next wait whatever the machine's load.
  LoopbackHttpServer server([](Connection& c, const Request& r) {
    c.write(LoopbackHttpServer::kStreamHead);
    if (r.index == 0) c.write("data: {\"id\":1}\n\n");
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
  const auto sent = task.send(target);
  task.send(target);
  answer.set_value();
  const auto closed = server.wait_for_close(0);
  ASSERT_TRUE(closed);
  auto seen = server.wait_for_requests(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_GE(since(sent, seen[1].at), 500ms);  // one pause after the drop
  EXPECT_EQ(seen[1].head, seen[0].head);
  // Both sends were seen by one wait: the second stream stays open. A third
  // request could only follow a further pause of 500 ms.
  std::this_thread::sleep_until(seen[1].at + 1500ms);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_FALSE(server.requests()[1].closed_at.has_value());
}

TEST(StreamTask, AChangeDuringTheRequestDropsTheStreamAtOnce) {
  std::atomic<Clock::time_point> head_sent{};
  LoopbackHttpServer server([&](Connection& c, const Request& r) {
    if (r.index == 0) std::this_thread::sleep_for(400ms);
    head_sent = Clock::now();
    respond_stream(c, r);
  });
  TaskRun task({server.origin(), "tok"}, timings(10s, 10s, 500ms));
  server.wait_for_requests(1);
  task.send({server.origin(), "tok"});  // while the head is being awaited
  const auto closed = server.wait_for_close(0);
  ASSERT_TRUE(closed);
  EXPECT_LT(since(head_sent.load(), *closed), 3s);
  const auto seen = server.wait_for_requests(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_GE(since(*closed, seen[1].at), 450ms);
}

TEST(StreamTask, ATargetWithoutTokenClosesTheStreamAndWaits) {
  LoopbackHttpServer server(respond_stream);
  TaskRun task({server.origin(), "tok"}, timings(10s, 10s, 300ms));
  server.wait_for_requests(1);
  task.send({server.origin(), std::nullopt});
  ASSERT_TRUE(server.wait_for_close(0));
  std::this_thread::sleep_for(1s);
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
  auto task = std::make_unique<TaskRun>(StreamTarget{server.origin(), "tok"}, timings(10s, 10s, 100ms));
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
