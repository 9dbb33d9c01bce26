#pragma once
// Runs backend work on the thread that owns GLib's default main context, the
// main thread of the application, and waits for its result.

#include <glib.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace lunvor::shell::gtk {

/// Calls `work` on the default main context's owner and returns its result.
/// When no other thread runs that context (the caller owns it, or nobody
/// does), `work` runs at once on the calling thread.
template <typename Work>
auto call_on_main_context(Work work) -> decltype(work()) {
  using R = decltype(work());
  GMainContext* context = g_main_context_default();
  if (g_main_context_acquire(context)) {
    R result = work();
    g_main_context_release(context);
    return result;
  }
  struct Call {
    Work* work;
    std::optional<R> result;
    std::mutex mutex;
    std::condition_variable done;
  } call{&work, std::nullopt, {}, {}};
  g_main_context_invoke(
      context,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        R r = (*c->work)();
        std::lock_guard lock(c->mutex);
        c->result.emplace(std::move(r));
        c->done.notify_all();
        return G_SOURCE_REMOVE;
      },
      &call);
  std::unique_lock lock(call.mutex);
  call.done.wait(lock, [&] { return call.result.has_value(); });
  return std::move(*call.result);
}

}  // namespace lunvor::shell::gtk
