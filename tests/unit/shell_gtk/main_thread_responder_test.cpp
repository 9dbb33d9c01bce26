// A bridge call's answer through the GTK backend's responder: whatever thread
// answers it or lets go of it, the engine's side (here a fake channel that
// records the thread of each of its calls and of its end) is touched on the
// main thread only. Once the main loop has ended, a worker's late answer is
// dropped without touching it at all.

#include "shell/gtk/main_thread_responder.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/main_queue.h"

namespace lunvor::shell::gtk {
namespace {

using Strings = std::vector<std::string>;

struct ChannelLog {
  std::mutex mutex;
  Strings events;  // "value <json>", "error <text>", "released"; " OFF-MAIN" when not on main
};

class FakeChannel final : public ReplyChannel {
 public:
  FakeChannel(ChannelLog& log, std::thread::id main) : m_log(log), m_main(main) {}
  ~FakeChannel() override { note("released"); }
  void return_value(const std::string& json_text) override { note("value " + json_text); }
  void return_error(const std::string& message) override { note("error " + message); }

 private:
  void note(std::string what) {
    if (std::this_thread::get_id() != m_main) what += " OFF-MAIN";
    std::lock_guard lock(m_log.mutex);
    m_log.events.push_back(std::move(what));
  }
  ChannelLog& m_log;
  std::thread::id m_main;
};

class MainThreadResponderTest : public ::testing::Test {
 protected:
  void SetUp() override { queue.bind_current_thread(); }
  // The queue's pending dispatch refers to it: run it before the queue goes.
  void TearDown() override { run_main_loop(); }

  std::unique_ptr<desktop::Responder> make_responder() {
    return make_main_thread_responder(queue, std::make_unique<FakeChannel>(log, main_thread));
  }

  /// Runs everything the main loop has to do now.
  void run_main_loop() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  Strings events() {
    std::lock_guard lock(log.mutex);
    return log.events;
  }

  /// A responder detached on the main thread, as a command that answers
  /// later does; the call's own responder goes at once.
  std::unique_ptr<desktop::Responder> detached_responder() {
    auto call = make_responder();
    auto later = call->detach();
    EXPECT_NE(later, nullptr);
    EXPECT_EQ(call->detach(), nullptr);  // handed on once only
    call.reset();
    EXPECT_EQ(events(), Strings{});  // the detached one still holds the answer
    return later;
  }

  MainQueue queue;
  ChannelLog log;
  const std::thread::id main_thread = std::this_thread::get_id();
};

TEST_F(MainThreadResponderTest, OnTheMainThreadTheAnswerAndTheReleaseHappenAtOnce) {
  struct Case {
    std::string name;
    std::function<void(desktop::Responder&)> answer;
    Strings expected;
  };
  const Case cases[] = {
      {"resolved",
       [](desktop::Responder& r) { r.resolve(json::Value(true)); },
       {"value true", "released"}},
      {"rejected, then resolved",
       [](desktop::Responder& r) {
         r.reject("kaputt");
         r.resolve(json::Value(true));  // a second answer is dropped
       },
       {"error kaputt", "released"}},
      {"never answered", [](desktop::Responder&) {}, {"error no answer", "released"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(log.mutex);
      log.events.clear();
    }
    auto responder = make_responder();
    c.answer(*responder);
    responder.reset();
    EXPECT_EQ(events(), c.expected);  // without the main loop running
  }
}

// A detached responder answered, or let go unanswered, on a worker while the
// main loop runs: both reach the channel on the main thread.
TEST_F(MainThreadResponderTest, AWorkersAnswerAndReleaseReachTheEngineOnTheMainThread) {
  struct Case {
    std::string name;
    std::function<void(desktop::Responder&)> answer;
    Strings expected;
  };
  const Case cases[] = {
      {"resolved",
       [](desktop::Responder& r) { r.resolve(json::Value("fertig")); },
       {"value \"fertig\"", "released"}},
      {"rejected", [](desktop::Responder& r) { r.reject("kaputt"); }, {"error kaputt", "released"}},
      {"let go unanswered", [](desktop::Responder&) {}, {"error no answer", "released"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(log.mutex);
      log.events.clear();
    }
    std::thread worker([&, later = detached_responder()]() mutable {
      c.answer(*later);
      later.reset();
    });
    worker.join();
    EXPECT_EQ(events(), Strings{});  // nothing on the worker
    run_main_loop();
    EXPECT_EQ(events(), c.expected);
  }
}

// At exit: the main loop has ended and its queue is closed when a worker's
// answer comes (the credential store or the notification server answered
// late). The answer, posted as the bridge posts it, is refused; the work
// holding the responder ends on the worker. Nothing touches the engine there:
// the reply is left alone until the process ends.
TEST_F(MainThreadResponderTest, AfterTheLoopHasEndedAWorkersLateAnswerIsDroppedWithoutTheEngine) {
  struct Case {
    std::string name;
    std::function<void(std::shared_ptr<desktop::Responder>)> finish;
  };
  const Case cases[] = {
      {"answer posted as the bridge does",
       [this](std::shared_ptr<desktop::Responder> later) {
         bool posted = queue.post([later] { later->resolve(json::Value(true)); });
         EXPECT_FALSE(posted);
       }},
      {"answered on the worker",
       [](std::shared_ptr<desktop::Responder> later) { later->reject("zu spät"); }},
      {"let go unanswered", [](std::shared_ptr<desktop::Responder>) {}},
  };
  queue.close();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<desktop::Responder> later = detached_responder();
    std::thread worker([&c, later = std::move(later)]() mutable { c.finish(std::move(later)); });
    worker.join();
    run_main_loop();
    EXPECT_EQ(events(), Strings{});
  }
}

// The queue closes while a worker's answer, or the release of an unanswered
// responder, waits in it: the dropped work ends on the main thread, which
// tells the page "no answer" and releases the reply there.
TEST_F(MainThreadResponderTest, WorkDroppedAtCloseReleasesOnTheMainThread) {
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "let go unanswered");
    {
      std::lock_guard lock(log.mutex);
      log.events.clear();
    }
    MainQueue closing;
    closing.bind_current_thread();
    auto later =
        make_main_thread_responder(closing, std::make_unique<FakeChannel>(log, main_thread))
            ->detach();
    ASSERT_NE(later, nullptr);
    std::thread worker([&, later = std::move(later)]() mutable {
      if (answered) later->resolve(json::Value(1));
      later.reset();
    });
    worker.join();
    EXPECT_EQ(events(), Strings{});
    closing.close();  // on the main thread, before the loop ran the work
    EXPECT_EQ(events(), (Strings{"error no answer", "released"}));
    run_main_loop();  // the queue's pending dispatch finds nothing
    EXPECT_EQ(events(), (Strings{"error no answer", "released"}));
  }
}

}  // namespace
}  // namespace lunvor::shell::gtk
