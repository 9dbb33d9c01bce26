#pragma once
// A single-value channel with latest-value semantics, safe to use from two
// threads without further locking.
//
// - The channel always holds exactly one value; it starts with the value given
//   to make_watch and every send replaces it. Sends are never queued.
// - Every send counts as a change, also when the value equals the old one.
// - The receiver counts the creation value as seen: its first wait for a
//   change ends only after the first send.
// - A wait for a change ends at once when a value was sent that the receiver
//   has not yet marked as seen, otherwise at the next send; it returns the
//   newest value and marks it seen. When the sender is gone and nothing unseen
//   is left, it ends at once with a closed result.
// - A send never blocks; it fails only when the receiver is gone.
// - A waker callback on the receiver lets a thread that waits on something
//   else (a socket poll, say) be woken by a send or by the sender's end.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lunvor::base {

namespace detail {
template <typename T>
struct WatchShared {
  std::mutex mutex;
  std::condition_variable changed;
  T value;
  uint64_t version = 0;
  bool sender_alive = true;
  bool receiver_alive = true;
  std::function<void()> waker;

  explicit WatchShared(T initial) : value(std::move(initial)) {}

  void wake() {
    std::function<void()> w;
    {
      std::lock_guard lock(mutex);
      w = waker;
    }
    changed.notify_all();
    if (w) w();
  }
};
}  // namespace detail

template <typename T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchShared<T>> shared)
      : m_shared(std::move(shared)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    close();
    m_shared = std::move(other.m_shared);
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { close(); }

  /// Replaces the value and counts it as a change. Returns false (and leaves
  /// the value unchanged) when the receiver is gone.
  bool send(T value) {
    {
      std::lock_guard lock(m_shared->mutex);
      if (!m_shared->receiver_alive) return false;
      m_shared->value = std::move(value);
      ++m_shared->version;
    }
    m_shared->wake();
    return true;
  }

  /// The current value, as a copy.
  T borrow() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->value;
  }

 private:
  void close() {
    if (!m_shared) return;
    {
      std::lock_guard lock(m_shared->mutex);
      m_shared->sender_alive = false;
    }
    m_shared->wake();
    m_shared.reset();
  }

  std::shared_ptr<detail::WatchShared<T>> m_shared;
};

template <typename T>
class WatchReceiver {
 public:
  enum class WaitStatus { Changed, TimedOut, Closed };

  explicit WatchReceiver(std::shared_ptr<detail::WatchShared<T>> shared)
      : m_shared(std::move(shared)) {
    m_seen = m_shared->version;
  }
  WatchReceiver(WatchReceiver&& other) noexcept
      : m_shared(std::move(other.m_shared)), m_seen(other.m_seen) {}
  WatchReceiver(const WatchReceiver&) = delete;
  WatchReceiver& operator=(const WatchReceiver&) = delete;
  WatchReceiver& operator=(WatchReceiver&&) = delete;
  ~WatchReceiver() {
    if (!m_shared) return;
    std::lock_guard lock(m_shared->mutex);
    m_shared->receiver_alive = false;
    m_shared->waker = nullptr;
  }

  /// The current value without marking it seen.
  T borrow() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->value;
  }

  /// True when a send happened that this receiver has not marked as seen.
  bool has_changed() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->version != m_seen;
  }

  /// True when the sender is gone.
  bool is_closed() const {
    std::lock_guard lock(m_shared->mutex);
    return !m_shared->sender_alive;
  }

  /// Marks the current value as seen and returns it.
  T borrow_and_mark_seen() {
    std::lock_guard lock(m_shared->mutex);
    m_seen = m_shared->version;
    return m_shared->value;
  }

  /// Waits for a change; returns the newest value (marked seen), or nothing
  /// when the sender is gone and no unseen value is left.
  std::optional<T> changed() {
    std::unique_lock lock(m_shared->mutex);
    m_shared->changed.wait(lock, [&] { return ready(); });
    return take(lock);
  }

  /// Like changed(), bounded by `timeout`. On TimedOut `out` is untouched.
  template <typename Rep, typename Period>
  WaitStatus changed_for(std::chrono::duration<Rep, Period> timeout, std::optional<T>& out) {
    std::unique_lock lock(m_shared->mutex);
    if (!m_shared->changed.wait_for(lock, timeout, [&] { return ready(); })) {
      return WaitStatus::TimedOut;
    }
    out = take(lock);
    return out ? WaitStatus::Changed : WaitStatus::Closed;
  }

  /// Installs a callback run (on the sending thread) after every send and
  /// when the sender goes away. Pass nullptr to remove it.
  void set_waker(std::function<void()> waker) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->waker = std::move(waker);
  }

 private:
  bool ready() const { return m_shared->version != m_seen || !m_shared->sender_alive; }

  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (m_shared->version == m_seen) return std::nullopt;  // closed, nothing unseen
    m_seen = m_shared->version;
    return m_shared->value;
  }

  std::shared_ptr<detail::WatchShared<T>> m_shared;
  uint64_t m_seen = 0;
};

/// Creates the channel with its first value; returns the one sender and the
/// one receiver.
template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto shared = std::make_shared<detail::WatchShared<T>>(std::move(initial));
  return {WatchSender<T>(shared), WatchReceiver<T>(shared)};
}

}  // namespace lunvor::base
