#pragma once
// Work posted to the GLib main loop from any thread, run on the main thread in
// the order posted.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/result.h"

namespace lunvor::shell::gtk {

class MainQueue {
 public:
  /// The process's one queue, bound to the GLib default main context.
  static MainQueue& get();

  /// Marks the calling thread as the main thread (the one running the loop).
  void bind_current_thread();
  bool on_main_thread() const;

  /// Queues `work`; it runs on the main thread after everything posted before
  /// it. Returns false, and drops the work, once the queue is closed.
  bool post(std::function<void()> work);

  /// Drops queued work and refuses new work (the loop has ended). Work that
  /// is dropped is destroyed, which releases anyone waiting for it.
  void close();

 private:
  static int dispatch(void* self);

  mutable std::mutex m_mutex;
  std::deque<std::function<void()>> m_queue;
  bool m_scheduled = false;
  bool m_closed = false;
  std::thread::id m_main_thread;
};

/// Runs `fn` on the main thread and returns its result: at once on the main
/// thread, otherwise by posting it and waiting. Fails with "the main loop has
/// ended" when the work can no longer run.
template <typename T>
Result<T> call_on_main(MainQueue& queue, std::function<Result<T>()> fn) {
  if (queue.on_main_thread()) return fn();
  struct Slot {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    Result<T> value = fail("the main loop has ended");
    void finish(Result<T> v) {
      std::lock_guard lock(mutex);
      if (done) return;
      value = std::move(v);
      done = true;
      done_cv.notify_all();
    }
  };
  // Finishes the slot with an error if the work is destroyed without running.
  struct Guard {
    explicit Guard(std::shared_ptr<Slot> s) : slot(std::move(s)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { slot->finish(fail("the main loop has ended")); }
    std::shared_ptr<Slot> slot;
  };
  auto slot = std::make_shared<Slot>();
  auto guard = std::make_shared<Guard>(slot);
  queue.post([guard, fn = std::move(fn)] { guard->slot->finish(fn()); });
  guard.reset();
  std::unique_lock lock(slot->mutex);
  slot->done_cv.wait(lock, [&] { return slot->done; });
  return std::move(slot->value);
}

}  // namespace lunvor::shell::gtk
