#include "sse_daemon/sse_daemon.h"

#include <optional>
#include <thread>
#include <utility>

#include "os/event_stream.h"
#include "os/http_client.h"
#include "sse_daemon/event_handler.h"

namespace lunvor::sse_daemon {

namespace {

using os::HttpEnd;
using WaitStatus = StreamTargetReceiver::WaitStatus;

// What one connection attempt tells the cycle to do next.
enum class Next { Cycle, End };

class StreamTask {
 public:
  StreamTask(std::shared_ptr<desktop::AppHandle> app, StreamTargetReceiver receiver,
             os::HttpClient client, StreamTimings timings, StreamTaskObserver observer)
      : m_app(std::move(app)),
        m_receiver(std::move(receiver)),
        m_client(std::move(client)),
        m_timings(timings),
        m_observer(std::move(observer)) {
    // A send (or the sender's end) cuts the client's socket wait short.
    m_receiver.set_waker(m_client.waker());
  }

  ~StreamTask() { m_receiver.set_waker(nullptr); }

  void run() {
    while (cycle() == Next::Cycle) {
    }
    enter(StreamTaskState::Ended);
  }

 private:
  Next cycle() {
    // Read without marking seen: a send that arrives from here on ends the
    // next wait, whichever it is.
    const StreamTarget target = m_receiver.borrow();
    if (!target.access_token) {
      enter(StreamTaskState::WaitingForToken);
      return m_receiver.changed() ? Next::Cycle : Next::End;
    }
    const std::string url = stream_url(target.origin);
    const os::HttpHeaders headers = {{"Authorization", "Bearer " + *target.access_token}};
    return connect(url, headers);
  }

  Next connect(const std::string& url, const os::HttpHeaders& headers) {
    bool change_seen = false;
    const auto change_pending = [&] {
      change_seen = change_seen || m_receiver.has_changed() || m_receiver.is_closed();
      return change_seen;
    };
    // Events are handled one at a time, in order; a change that is pending
    // when the next event is due wins and drops the rest with the stream.
    os::EventStreamParser parser([&](os::StreamEvent&& event) {
      if (change_pending()) return;
      handle_stream_event(event.data, *m_app, m_seen);
    });

    os::HttpHandlers handlers;
    handlers.on_head = [&](long status) {
      const bool success = status >= 200 && status <= 299;
      if (success) enter(StreamTaskState::Streaming);
      return success;
    };
    handlers.on_chunk = [&](std::string_view chunk) {
      parser.feed(chunk);
      return !change_seen;
    };
    handlers.interrupted = change_pending;

    enter(StreamTaskState::Requesting);
    const os::HttpResult result = m_client.get(url, headers, handlers);
    switch (result.end) {
      case HttpEnd::Failed:
        // Two separate waits: a change ends only the one it arrives in.
        enter(StreamTaskState::RetryDelay);
        if (wait(m_timings.retry_delay) == WaitStatus::Closed) return Next::End;
        enter(StreamTaskState::ReconnectPause);
        if (wait(m_timings.reconnect_pause) == WaitStatus::Closed) return Next::End;
        return Next::Cycle;
      case HttpEnd::StoppedAtHead:
        // Status outside 200..299: the body is not read; no pause follows.
        enter(StreamTaskState::RetryDelay);
        return wait(m_timings.retry_delay) == WaitStatus::Closed ? Next::End : Next::Cycle;
      case HttpEnd::Interrupted:
      case HttpEnd::StoppedInBody:
        // The stream phase's wait ended with a change: mark it seen (or find
        // the sender gone, which ends the task).
        if (change_seen && wait(std::chrono::milliseconds(0)) == WaitStatus::Closed) {
          return Next::End;
        }
        break;
      case HttpEnd::Ended:
      case HttpEnd::TimedOut:
      case HttpEnd::Broken:
        parser.finish();
        break;
    }
    enter(StreamTaskState::ReconnectPause);
    return wait(m_timings.reconnect_pause) == WaitStatus::Closed ? Next::End : Next::Cycle;
  }

  void enter(StreamTaskState state) {
    if (m_observer) m_observer(state);
  }

  // Waits for a change or the end of `duration`, whichever comes first. A
  // sender that is gone ends the task here too: nothing could ever change
  // again, and going on would only repeat requests without a pause.
  WaitStatus wait(std::chrono::milliseconds duration) {
    std::optional<StreamTarget> value;
    return m_receiver.changed_for(duration, value);
  }

  std::shared_ptr<desktop::AppHandle> m_app;
  StreamTargetReceiver m_receiver;
  os::HttpClient m_client;
  StreamTimings m_timings;
  StreamTaskObserver m_observer;
  SeenEventIds m_seen;
};

}  // namespace

std::string stream_url(std::string_view origin) {
  while (origin.ends_with('/')) origin.remove_suffix(1);
  std::string url(origin);
  url += "/api/notifications/stream";
  return url;
}

void run_stream_task(std::shared_ptr<desktop::AppHandle> app, StreamTargetReceiver receiver,
                     StreamTimings timings, StreamTaskObserver observer) {
  // The client with the time limit, else one without; without either there
  // are no notifications, and the rest of the application goes on.
  auto client = os::HttpClient::create({timings.request_timeout});
  if (!client) client = os::HttpClient::create({});
  if (!client) return;
  StreamTask task(std::move(app), std::move(receiver), std::move(*client), timings,
                  std::move(observer));
  task.run();
}

void start_sse_daemon(std::shared_ptr<desktop::AppHandle> app, StreamTargetReceiver receiver) {
  std::thread([app = std::move(app), receiver = std::move(receiver)]() mutable {
    try {
      run_stream_task(std::move(app), std::move(receiver), StreamTimings{});
    } catch (...) {
      // Background work reports nothing; the task simply ends.
    }
  }).detach();
}

}  // namespace lunvor::sse_daemon
