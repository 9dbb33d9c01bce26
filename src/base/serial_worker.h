#pragma once
// Work that may wait (for a system service, say) run away from the caller's
// thread: one background thread runs the jobs one after another in the order
// posted, so their effects keep that order.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace lunvor::base {

class SerialWorker {
 public:
  /// The thread, named `name`, starts with the first job. At most `capacity`
  /// jobs wait behind the one that runs.
  SerialWorker(std::string name, size_t capacity);
  /// Lets the job under way finish, destroys the jobs still waiting without
  /// running them, and ends the thread.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  /// Queues `job` behind the earlier ones. Returns false, and destroys `job`
  /// on the calling thread, when `capacity` jobs are waiting already.
  bool post(std::move_only_function<void()> job);

 private:
  void run();

  const std::string m_name;
  const size_t m_capacity;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::move_only_function<void()>> m_jobs;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace lunvor::base
