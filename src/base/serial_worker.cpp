/*
 * Runs posted jobs one at a time on one thread that starts with the first post. post queues a job
 * under the mutex and wakes the thread, and run takes jobs from the front and runs each with the
 * lock released. The destructor sets the stopping flag, takes the waiting jobs out and joins the
 * thread.
 */
#include "base/serial_worker.h"

#include <pthread.h>

namespace lunvor::base {

SerialWorker::SerialWorker(std::string name, size_t capacity)
    : m_name(std::move(name)), m_capacity(capacity) {}

SerialWorker::~SerialWorker() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    // The waiting jobs are moved out under the lock but destroyed only when the destructor ends,
    // after the join, so no job is destroyed while the mutex is held.
    dropped.swap(m_jobs);
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

bool SerialWorker::post(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping || m_jobs.size() >= m_capacity) return false;
    m_jobs.push_back(std::move(job));
    // The thread is started under the lock, so two posts racing on an empty worker cannot both
    // start it.
    if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
  }
  m_wake.notify_one();
  return true;
}

void SerialWorker::run() {
  pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
    // The stop flag is checked before the queue, so the thread ends even if jobs were added after
    // the destructor swapped the queue out.
    if (m_stopping) return;
    std::move_only_function<void()> job = std::move(m_jobs.front());
    m_jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what the job holds is released before the next one runs
    lock.lock();
  }
}

}  // namespace lunvor::base
