// Work handed from other threads to the main thread: a waiting caller gets
// the main thread's answer, and a queue that has ended releases it with an
// error instead of leaving it waiting.

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/gtk/main_queue.h"

namespace lunvor::platform::gtk {
namespace {

/// Runs `work` on a thread of its own while this thread runs a GLib main
/// loop for `queue`; the loop ends once `work` returns.
template <typename Work>
void with_main_loop(MainQueue& queue, Work work) {
  queue.bind_current_thread();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread worker([&] {
    work();
    queue.post([loop] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop);
  worker.join();
  g_main_loop_unref(loop);
}

TEST(MainQueue, CallFromAnotherThreadGetsTheMainThreadsAnswer) {
  MainQueue queue;
  const auto main_thread = std::this_thread::get_id();
  Result<std::thread::id> ran_on = fail("not called");
  Result<bool> answer = fail("not called");
  with_main_loop(queue, [&] {
    ran_on = call_on_main<std::thread::id>(queue, [] { return std::this_thread::get_id(); });
    answer = call_on_main<bool>(queue, []() -> Result<bool> { return true; });
  });
  ASSERT_TRUE(ran_on.has_value()) << ran_on.error();
  EXPECT_EQ(*ran_on, main_thread);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(*answer);
}

TEST(MainQueue, CallAfterTheQueueClosedFailsWithoutRunning) {
  MainQueue queue;
  queue.bind_current_thread();
  queue.close();
  bool ran = false;
  Result<int> answer = 0;
  std::thread([&] {
    answer = call_on_main<int>(queue, [&]() -> Result<int> {
      ran = true;
      return 1;
    });
  }).join();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "the main loop has ended");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace lunvor::platform::gtk
