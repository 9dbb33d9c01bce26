#pragma once
// A loopback HTTP server for tests: serves pages that tests register, records
// what those pages POST back (results of their bridge calls), and serves
// Server-Sent Events streams. Binds 127.0.0.1 (or another loopback address)
// on a free port; every handler
// runs on the server's own threads, and every method is thread-safe.
//
// Pages report with the script at "/lunvor-test.js":
//   report(key, value)  POSTs JSON.stringify(value) to /result/<key>
// and a test reads it with wait_for_result(key).

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace lunvor::testing {

/// One request as the server saw it.
struct SeenRequest {
  std::string method;
  std::string target;   // as on the request line, query included
  std::string version;  // "HTTP/1.1"
  std::string path;     // without the query
  std::string query;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

/// A Server-Sent Events stream served at one path; events sent on it go to
/// every client connected at that moment.
class EventStream {
 public:
  /// Sends one event ("event: <name>" when name is given, the data split into
  /// "data:" lines, an "id:" line when id is given).
  void send(const std::string& data, const std::string& event = "", const std::string& id = "");
  /// Sends raw text as it is (comments, partial lines, retry fields).
  void send_raw(const std::string& text);
  /// Ends every open connection of the stream (clients see end of stream).
  void close_connections();
  /// Number of clients connected now.
  int connected() const;
  /// Waits until at least `count` connections were ever opened.
  bool wait_for_connections(int count, std::chrono::milliseconds timeout) const;
  /// The requests that opened connections, oldest first.
  std::vector<SeenRequest> requests() const;

 private:
  friend class TestServer;
  struct Client {
    std::string pending;
    bool closed = false;
  };
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<std::shared_ptr<Client>> m_clients;
  std::vector<SeenRequest> m_requests;
  int m_opened = 0;
  bool m_stopping = false;
};

class TestServer {
 public:
  /// Starts serving at once on 127.0.0.1 and a free port, or on `port` when
  /// one is given (a test inside its own network namespace).
  explicit TestServer(int port = 0);
  /// The same on another loopback address ("127.0.0.2"): a host, and so a
  /// site, of its own.
  explicit TestServer(std::string address, int port = 0);
  /// Stops the server and ends open streams.
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return m_port; }
  /// "http://127.0.0.1:<port>" (or the address given)
  std::string origin() const;

  /// Serves `body` at `path` (exact match) with the content type given.
  void add_page(const std::string& path, std::string body,
                std::string content_type = "text/html; charset=utf-8");

  /// Serves `body` at `path` as a file to save: Content-Disposition
  /// "attachment" with `filename`. With `announced` larger than the body,
  /// the response announces that length and the connection closes after the
  /// body: a response cut short. With `say_close` it carries "Connection:
  /// close" too, and a client may take the closed connection for the end.
  void add_download(const std::string& path, std::string body, const std::string& filename,
                    size_t announced = 0, bool say_close = true);

  /// Serves `body` at `path` as a file to save (as add_download does) in
  /// chunks of `chunk` bytes (Transfer-Encoding: chunked). With `cut_at`
  /// below the body's size the connection closes after that many bytes of
  /// the body, inside the chunk that should carry the next ones (its size
  /// line announces the whole chunk), and the last chunk never comes.
  void add_chunked_download(const std::string& path, std::string body, const std::string& filename,
                            size_t cut_at = std::string::npos, size_t chunk = 16 * 1024);

  /// Answers a GET of `path` with `status` and the header Location: `location`.
  void add_redirect(const std::string& path, std::string location, int status = 302);

  /// Answers a GET of `path` with a 302 to whatever its query parameter `to`
  /// names: an open redirect, a common fault of web applications.
  void add_open_redirect(const std::string& path);

  /// Keeps every GET of `path` unanswered until release(path) (or until the
  /// server stops), then answers it as usual: a page that is still loading.
  void hold(const std::string& path);
  /// Answers the held requests of `path` and holds it no more.
  void release(const std::string& path);
  /// Waits until a GET of a held `path` has arrived; true when one has.
  bool wait_for_held(const std::string& path, std::chrono::milliseconds timeout);

  /// Serves an event stream at `path`.
  std::shared_ptr<EventStream> add_event_stream(const std::string& path);

  /// The body last POSTed to /result/<key>, waiting up to `timeout` for it.
  std::optional<std::string> wait_for_result(const std::string& key,
                                             std::chrono::milliseconds timeout);

  /// Waits until a GET of `path` was seen; true when it was.
  bool wait_for_request(const std::string& path, std::chrono::milliseconds timeout);

  /// Every request seen so far, oldest first.
  std::vector<SeenRequest> requests() const;

  /// Forgets the recorded results and requests.
  void clear();

 private:
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  std::string m_address;
  int m_port = 0;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<std::string, std::pair<std::string, std::string>> m_pages;  // path -> (type, body)
  std::map<std::string, std::shared_ptr<EventStream>> m_streams;
  std::map<std::string, std::pair<int, std::string>> m_redirects;  // path -> (status, location)
  struct Download {
    std::string body, filename;
    size_t announced = 0;
    bool say_close = true;
    bool chunked = false;
    size_t cut_at = std::string::npos;  // chunked: where the connection closes
    size_t chunk = 0;                   // chunked: bytes per chunk
  };
  std::map<std::string, Download> m_downloads;
  std::set<std::string> m_open_redirects;
  std::map<std::string, int> m_held;  // held path -> requests that arrived
  bool m_stopping = false;
  std::map<std::string, std::string> m_results;
  std::vector<SeenRequest> m_requests;
};

}  // namespace lunvor::testing
