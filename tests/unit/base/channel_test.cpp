/*
 * Tests the watch channel from make_watch, where a sender and a receiver share one latest value.
 * Every send counts as a change, even one with an equal value, and only the newest unseen value is
 * handed out. borrow reads without marking the value seen. After the sender is destroyed the
 * receiver still gets an unseen value, then nullopt; a send with no receiver returns false.
 */
#include "base/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace lunvor::base;
using namespace std::chrono_literals;

TEST(Channel, CreationValueCountsAsSeen) {
  auto [tx, rx] = make_watch(std::string("first"));
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(rx.borrow(), "first");
  std::optional<std::string> out;
  // A short changed_for that times out shows nothing is pending, without blocking the test.
  EXPECT_EQ(rx.changed_for(10ms, out), WatchReceiver<std::string>::WaitStatus::TimedOut);
}

TEST(Channel, EverySendIsAChangeAndOnlyTheNewestIsSeen) {
  auto [tx, rx] = make_watch(1);
  EXPECT_TRUE(tx.send(1));  // equal value still counts
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.changed(), 1);
  EXPECT_FALSE(rx.has_changed());
  tx.send(2);
  tx.send(3);
  EXPECT_EQ(rx.changed(), 3);  // intermediate values are not queued
  std::optional<int> out;
  EXPECT_EQ(rx.changed_for(10ms, out), WatchReceiver<int>::WaitStatus::TimedOut);
}

TEST(Channel, BorrowDoesNotMarkSeen) {
  auto [tx, rx] = make_watch(0);
  tx.send(5);
  EXPECT_EQ(rx.borrow(), 5);
  EXPECT_TRUE(rx.has_changed());
}

TEST(Channel, ClosedAfterSenderGoesAwayOnceNothingUnseenIsLeft) {
  auto pair = make_watch(0);
  pair.first.send(7);
  { auto gone = std::move(pair.first); }
  EXPECT_EQ(pair.second.changed(), 7);  // the unseen value first
  EXPECT_EQ(pair.second.changed(), std::nullopt);
  EXPECT_TRUE(pair.second.is_closed());
}

TEST(Channel, SendFailsWithoutReceiver) {
  auto pair = make_watch(0);
  { auto gone = std::move(pair.second); }
  EXPECT_FALSE(pair.first.send(1));
}

TEST(Channel, SendWakesAWaitingThreadAndTheWaker) {
  auto [tx, rx] = make_watch(0);
  std::atomic<int> wakes{0};
  rx.set_waker([&] { ++wakes; });
  std::thread waiter([&rx = rx] { EXPECT_EQ(rx.changed(), 42); });
  // The sleep makes it likely the waiter is already blocked; if not, changed still returns the
  // pending 42 at once.
  std::this_thread::sleep_for(20ms);
  tx.send(42);
  waiter.join();
  EXPECT_EQ(wakes.load(), 1);
}
