#pragma once
// The process-wide state that the bridge commands share. Created once by
// run() and alive until the process ends; reached from the main thread, except
// the token manager, which the credential worker's jobs use (the channel's
// sending end is the other contact with another thread).

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "auth/token_manager.h"
#include "base/serial_worker.h"
#include "sse_daemon/stream_target.h"

namespace lunvor {

/// A text behind a lock that is marked poisoned when a holder fails while
/// holding it (an exception escaping the critical section).
class PoisonableText {
 public:
  explicit PoisonableText(std::string value) : m_value(std::move(value)) {}

  /// Runs `fn(text&)` under the lock. Returns false without running it when
  /// the lock is poisoned; marks it poisoned when `fn` throws (and rethrows).
  template <typename Fn>
  bool with_lock(Fn&& fn) {
    std::lock_guard lock(m_mutex);
    if (m_poisoned) return false;
    try {
      fn(m_value);
    } catch (...) {
      m_poisoned = true;
      throw;
    }
    return true;
  }

  void poison_for_test() {
    std::lock_guard lock(m_mutex);
    m_poisoned = true;
  }

 private:
  std::mutex m_mutex;
  bool m_poisoned = false;
  std::string m_value;
};

/// How many credential-store requests may wait behind the one under way.
inline constexpr size_t kCredentialQueueLimit = 16;

struct AppState {
  AppState(desktop::CredentialStore& store, std::string origin, StreamTargetSender sender)
      : token_manager(store),
        server_origin(std::move(origin)),
        stream_target_sender(std::move(sender)) {}

  TokenManager token_manager;
  PoisonableText server_origin;
  std::shared_ptr<std::atomic<bool>> background_keep_alive =
      std::make_shared<std::atomic<bool>>(false);
  StreamTargetSender stream_target_sender;
  /// Runs the commands' credential-store requests, which may wait for the
  /// store, away from the main thread and in the order the calls came. Last,
  /// so that it ends before the fields its jobs use.
  base::SerialWorker credential_worker{"credentials", kCredentialQueueLimit};
};

}  // namespace lunvor
