#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for tests
// and benchmarks of the stream client. It records every request head exactly
// as received, with the time it arrived and the time the client closed the
// connection, and lets a test script each answer byte by byte, including
// answers that never end.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lunvor::testing {

using Clock = std::chrono::steady_clock;

class LoopbackHttpServer {
 public:
  struct Request {
    size_t index = 0;
    std::string head;  // every byte up to and including the blank line
    Clock::time_point at;
    std::optional<Clock::time_point> closed_at;  // when the client hung up

    std::string request_line() const { return head.substr(0, head.find("\r\n")); }
  };

  /// One accepted connection, handed to the responder after its head was read.
  class Connection {
   public:
    Connection(int fd, LoopbackHttpServer& server, size_t index)
        : m_fd(fd), m_server(server), m_index(index) {}
    /// Writes all bytes; false once the client is gone.
    bool write(std::string_view bytes) {
      while (!bytes.empty()) {
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
      }
      return true;
    }
    /// Blocks until the client closes the connection (true) or `limit`
    /// passes (false). The server's shutdown also ends the wait.
    bool wait_closed(std::chrono::milliseconds limit = std::chrono::hours(1)) {
      const auto deadline = Clock::now() + limit;
      char buf[512];
      while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return false;
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) {
          m_server.mark_closed(m_index);
          return true;
        }
      }
    }
    size_t index() const { return m_index; }

   private:
    int m_fd;
    LoopbackHttpServer& m_server;
    size_t m_index;
  };

  using Responder = std::function<void(Connection&, const Request&)>;

  explicit LoopbackHttpServer(Responder responder) : m_responder(std::move(responder)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 64) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_acceptor = std::thread([this] { accept_loop(); });
  }

  ~LoopbackHttpServer() {
    m_stopping = true;
    ::shutdown(m_listen, SHUT_RDWR);
    {
      std::lock_guard lock(m_mutex);
      for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
    }
    m_acceptor.join();
    for (auto& t : m_workers) t.join();
    ::close(m_listen);
  }

  uint16_t port() const { return m_port; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  std::vector<Request> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

  /// Waits until at least `n` requests have arrived or `limit` passes; returns
  /// all requests seen so far.
  std::vector<Request> wait_for_requests(
      size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, limit, [&] { return m_requests.size() >= n; });
    return m_requests;
  }

  /// Waits until the client closed the connection of request `index`.
  std::optional<Clock::time_point> wait_for_close(
      size_t index, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, limit, [&] {
      return index < m_requests.size() && m_requests[index].closed_at.has_value();
    });
    return index < m_requests.size() ? m_requests[index].closed_at : std::nullopt;
  }

  static std::string status_response(int status) {
    return "HTTP/1.1 " + std::to_string(status) +
           " Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }
  static constexpr std::string_view kStreamHead =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
      "Connection: close\r\n\r\n";

  /// A port on which nothing listens (bound once, then released).
  static uint16_t closed_port() {
    LoopbackHttpServer probe([](Connection&, const Request&) {});
    return probe.port();
  }

 private:
  void mark_closed(size_t index) {
    {
      std::lock_guard lock(m_mutex);
      if (!m_requests[index].closed_at) m_requests[index].closed_at = Clock::now();
    }
    m_changed.notify_all();
  }

  void accept_loop() {
    while (!m_stopping) {
      const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (m_stopping || (errno != EINTR && errno != ECONNABORTED)) return;
        continue;
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(m_mutex);
      m_open.push_back(fd);
      m_workers.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    const size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      Request request;
      {
        std::lock_guard lock(m_mutex);
        request.index = m_requests.size();
        request.head = head.substr(0, end + 4);
        request.at = Clock::now();
        m_requests.push_back(request);
      }
      m_changed.notify_all();
      Connection connection(fd, *this, request.index);
      if (!m_stopping) m_responder(connection, request);
      ::shutdown(fd, SHUT_WR);
      connection.wait_closed(std::chrono::milliseconds(2000));
    }
    std::lock_guard lock(m_mutex);
    std::erase(m_open, fd);
    ::close(fd);
  }

  Responder m_responder;
  int m_listen = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::thread m_acceptor;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Request> m_requests;
  std::vector<int> m_open;
  std::vector<std::thread> m_workers;
};

}  // namespace lunvor::testing
