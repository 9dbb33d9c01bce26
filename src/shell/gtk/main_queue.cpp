#include "shell/gtk/main_queue.h"

#include <glib.h>

namespace lunvor::shell::gtk {

MainQueue& MainQueue::get() {
  static MainQueue* queue = new MainQueue();  // never destroyed: other threads may post at exit
  return *queue;
}

void MainQueue::bind_current_thread() {
  std::lock_guard lock(m_mutex);
  m_main_thread = std::this_thread::get_id();
}

bool MainQueue::on_main_thread() const {
  std::lock_guard lock(m_mutex);
  return m_main_thread == std::this_thread::get_id();
}

bool MainQueue::post(std::function<void()> work) {
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) return false;
    m_queue.push_back(std::move(work));
    if (m_scheduled) return true;
    m_scheduled = true;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::dispatch, this, nullptr);
  return true;
}

int MainQueue::dispatch(void* data) {
  auto* self = static_cast<MainQueue*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->m_mutex);
    batch.swap(self->m_queue);
    self->m_scheduled = false;
  }
  // Work posted while this batch runs lands in a new batch behind it.
  for (auto& work : batch) work();
  return G_SOURCE_REMOVE;
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    dropped.swap(m_queue);
  }
  dropped.clear();  // outside the lock: destroying work may wake waiters
}

}  // namespace lunvor::shell::gtk
