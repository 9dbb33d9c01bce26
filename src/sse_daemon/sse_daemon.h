#pragma once
// The notification-stream task: keeps the server's event stream open for the
// newest stream target, hands every event to handle_stream_event, and
// connects again after fixed waits when the request fails, the stream ends or
// breaks, or the target changes. Every send on the stream-target channel wakes
// it at once; otherwise it sleeps.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/desktop.h"
#include "sse_daemon/stream_target.h"

namespace lunvor::sse_daemon {

/// Total time limit of one request, counted from its start and covering the
/// body, so even a healthy stream is cut and made again.
inline constexpr std::chrono::milliseconds STREAM_REQUEST_TIMEOUT{60'000};
/// Wait after a failed request and after a status outside 200..299.
inline constexpr std::chrono::milliseconds STREAM_RETRY_DELAY{10'000};
/// Pause after the stream phase ends for any reason, and after the retry
/// delay that follows a failed request.
inline constexpr std::chrono::milliseconds STREAM_RECONNECT_PAUSE{3'000};

/// The three durations of the task; tests run it with shorter ones.
struct StreamTimings {
  std::chrono::milliseconds request_timeout = STREAM_REQUEST_TIMEOUT;
  std::chrono::milliseconds retry_delay = STREAM_RETRY_DELAY;
  std::chrono::milliseconds reconnect_pause = STREAM_RECONNECT_PAUSE;
};

/// The phases of the task, as an observer sees them: each is reported when
/// the task enters it.
enum class StreamTaskState {
  WaitingForToken,  // no access token: waits for a change, without a limit
  Requesting,       // the request is being made, up to its response head
  Streaming,        // a 2xx head arrived; events are being read
  RetryDelay,       // after a failed request or a status outside 200..299
  ReconnectPause,   // after the stream phase, and after a failure's retry delay
  Ended,            // the sending end is gone
};

/// Called on the task's thread as it enters each state; must not block.
using StreamTaskObserver = std::function<void(StreamTaskState)>;

/// Starts the task on a detached thread of its own and returns at once. The
/// task runs until the channel's sending end is gone.
void start_sse_daemon(std::shared_ptr<desktop::AppHandle> app, StreamTargetReceiver receiver);

/// The task itself, run on the calling thread with the given durations; it
/// returns when it finds the sending end gone (at any of its waits).
void run_stream_task(std::shared_ptr<desktop::AppHandle> app, StreamTargetReceiver receiver,
                     StreamTimings timings, StreamTaskObserver observer = {});

/// The stream URL of an origin: every "/" at its end removed (nothing else),
/// then "/api/notifications/stream" appended.
std::string stream_url(std::string_view origin);

}  // namespace lunvor::sse_daemon
