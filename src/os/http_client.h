#pragma once
// A streaming HTTP GET client for long-lived responses such as an event
// stream. One client keeps its connections (and TLS sessions) for reuse across
// requests; one request runs at a time on the calling thread.
//
// Defaults: the header `Accept: */*`, at most 10 redirects in a row (http and
// https only), the system's trust store, the proxy environment variables. An
// optional total time limit covers the whole request, body included, so it
// also cuts an open stream. Waiting is event-driven: the calling thread sleeps
// until the socket, a timer or waker() needs it; nothing polls.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace lunvor::os {

/// How one request ended.
enum class HttpEnd {
  Failed,         // no final response head: bad URL or header, connection, TLS,
                  // the time limit before the head, too many redirects, ...
  StoppedAtHead,  // on_head answered false; the body was not read
  Ended,          // the body ended normally
  TimedOut,       // the time limit passed while the body was read
  Broken,         // a transport error while the body was read
  StoppedInBody,  // on_chunk answered false
  Interrupted,    // interrupted() answered true after a wake-up
};

struct HttpResult {
  HttpEnd end = HttpEnd::Failed;
  long status = 0;    // status of the final response head; 0 when none arrived
  std::string error;  // description for Failed, TimedOut and Broken
};

/// The caller's side of one request. Every member may be empty.
struct HttpHandlers {
  /// The final response head arrived (after redirects) with this status.
  /// Answer false to end the request here without reading the body.
  std::function<bool(long status)> on_head;
  /// The next piece of the body, as it arrived. Answer false to end the request.
  std::function<bool(std::string_view chunk)> on_chunk;
  /// Asked once the head has arrived, before every wait and after every
  /// wake-up: answer true to end the request (HttpEnd::Interrupted).
  std::function<bool()> interrupted;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

class HttpClient {
 public:
  struct Options {
    /// Total time limit per request, body included; none means no limit.
    std::optional<std::chrono::milliseconds> total_timeout;
  };

  /// Builds a client; fails when the transfer library cannot be set up or
  /// refuses an option.
  static Result<HttpClient> create(Options options);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  /// A callable that ends the current (or the next) wait of get() at once,
  /// safe to call from any thread, also after the client is gone.
  std::function<void()> waker() const;

  /// Runs one GET request to completion on the calling thread, passing the
  /// head and the body to `handlers`. `url` is parsed by the URL Standard and
  /// requested in its serialised form; a text that does not parse fails the
  /// request. A header whose name or value cannot be
  /// sent (control characters, for instance) fails the request before
  /// anything goes on the wire.
  HttpResult get(const std::string& url, const HttpHeaders& headers, const HttpHandlers& handlers);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

/// True when `value` can be sent as an HTTP header value: no byte below 0x20
/// other than tab, and no DEL.
bool is_valid_header_value(std::string_view value);

/// True when `name` is a non-empty HTTP token (RFC 9110 tchar only).
bool is_valid_header_name(std::string_view name);

}  // namespace lunvor::os
