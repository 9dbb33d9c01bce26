/*
 * Runs an HTTP server on a background thread with cpp-httplib, serving registered pages,
 * downloads, redirects and server-sent event streams, and recording requests and the results pages
 * post back. Registration methods fill maps under m_mutex, and one catch-all GET handler checks
 * them in a fixed order: held paths, open redirects, redirects, downloads, pages, event streams,
 * then 404. The logger and the result handler notify m_changed, so the wait_for_* methods can
 * block with a timeout. Each EventStream keeps a pending buffer per connected client, which send
 * fills and a chunked provider drains. The destructor raises stopping flags before stopping the
 * listener, so that blocked handlers can return.
 */
#include "test_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace lunvor::testing {

namespace {

// Pages call report(key, value), which POSTs the value as JSON to /result/<key>. Undefined becomes
// null, so the body is always valid JSON text.
constexpr const char* kReportScript = R"JS(// Test pages report what they saw.
window.report = function (key, value) {
  return fetch('/result/' + encodeURIComponent(key), {
    method: 'POST',
    headers: { 'Content-Type': 'text/plain' },
    body: JSON.stringify(value === undefined ? null : value),
  });
};
)JS";

std::string lower(std::string s) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The query is rebuilt from httplib's parsed params in the multimap's order, so it can differ from
// the raw query inside target. Header names are lowercased for case-insensitive lookup, and for a
// repeated header the last value wins.
SeenRequest seen(const httplib::Request& request) {
  SeenRequest r;
  r.method = request.method;
  r.target = request.target;
  r.version = request.version;
  r.path = request.path;
  for (const auto& [name, value] : request.params) {
    if (!r.query.empty()) r.query += '&';
    r.query += name + "=" + value;
  }
  for (const auto& [name, value] : request.headers) r.headers[lower(name)] = value;
  r.body = request.body;
  return r;
}

}  // namespace

// --- EventStream -------------------------------------------------------------

void EventStream::send(const std::string& data, const std::string& event, const std::string& id) {
  // Builds one SSE event. For example, data "a\nb" with event "x" gives "event: x\ndata: a\ndata:
  // b\n\n". Empty data still yields a single "data: " line, and a trailing newline adds an empty
  // data line.
  std::string text;
  if (!event.empty()) text += "event: " + event + "\n";
  if (!id.empty()) text += "id: " + id + "\n";
  size_t start = 0;
  while (true) {
    size_t newline = data.find('\n', start);
    text += "data: " +
            data.substr(start, newline == std::string::npos ? std::string::npos : newline - start) +
            "\n";
    if (newline == std::string::npos) break;
    start = newline + 1;
  }
  send_raw(text + "\n");
}

void EventStream::send_raw(const std::string& text) {
  std::lock_guard lock(m_mutex);
  // Only clients connected at this moment receive the text, because later connections start with
  // an empty buffer.
  for (auto& client : m_clients) client->pending += text;
  m_changed.notify_all();
}

void EventStream::close_connections() {
  std::lock_guard lock(m_mutex);
  // Clients stay in m_clients until their provider's done callback removes them.
  for (auto& client : m_clients) client->closed = true;
  m_changed.notify_all();
}

// This is the live count, which drops on disconnect, unlike m_opened.
int EventStream::connected() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_clients.size());
}

bool EventStream::wait_for_connections(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  // Counts every connection ever opened, so clients that have since left still satisfy the wait.
  return m_changed.wait_for(lock, timeout, [&] { return m_opened >= count; });
}

std::vector<SeenRequest> EventStream::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

// --- TestServer --------------------------------------------------------------

TestServer::TestServer(int port) : TestServer("127.0.0.1", port) {}

TestServer::TestServer(std::string address, int port)
    : m_server(std::make_unique<httplib::Server>()), m_address(std::move(address)) {
  httplib::Server& server = *m_server;
  // Idle keep-alive connections are dropped after one second.
  server.set_keep_alive_timeout(1);
  server.set_default_headers({{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}});

  // Runs after each handled request and records it, waking wait_for_request.
  server.set_logger([this](const httplib::Request& request, const httplib::Response&) {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(seen(request));
    m_changed.notify_all();
  });

  server.Get("/lunvor-test.js", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kReportScript, "text/javascript");
  });

  server.Post(R"(/result/(.+))",
              [this](const httplib::Request& request, httplib::Response& response) {
                // The key is URL-decoded, and a later post to the same key overwrites the earlier
                // one.
                std::string key = httplib::detail::decode_url(request.matches[1], false);
                {
                  std::lock_guard lock(m_mutex);
                  m_results[key] = request.body;
                  m_changed.notify_all();
                }
                response.set_content("ok", "text/plain");
              });

  server.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
    std::shared_ptr<EventStream> stream;
    {
      std::unique_lock lock(m_mutex);
      // The counter lets wait_for_held see that a request arrived. The wait releases m_mutex and
      // returns on release() or on shutdown, and the request then goes on to the lookups below.
      if (auto held = m_held.find(request.path); held != m_held.end()) {
        ++held->second;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_stopping || !m_held.contains(request.path); });
      }
      if (m_open_redirects.contains(request.path)) {
        response.status = 302;
        // The Location comes from the "to" query parameter, which is empty when absent.
        response.set_header("Location", request.get_param_value("to"));
        return;
      }
      if (auto redirect = m_redirects.find(request.path); redirect != m_redirects.end()) {
        response.status = redirect->second.first;
        response.set_header("Location", redirect->second.second);
        return;
      }
      if (auto download = m_downloads.find(request.path); download != m_downloads.end()) {
        const Download& file = download->second;
        response.set_header("Content-Disposition",
                            "attachment; filename=\"" + file.filename + "\"");
        if (file.chunked) {
          // The chunk framing is written here, so that a cut can fall
          // inside a chunk; the server sends the bytes as they are.
          response.set_header("Transfer-Encoding", "chunked");
          response.set_content_provider(
              "application/octet-stream", [file](size_t offset, httplib::DataSink& sink) {
                // The whole wire text is written on the first call, so later offsets end the
                // response.
                if (offset > 0) return false;  // everything went in one call
                std::string wire;
                // For example, with a 10-byte body, chunk 4 and cut_at 6, the first chunk goes out
                // whole. Then "4\r\n" plus 2 bytes are written and the connection is dropped. A
                // cut_at at or past the body size yields complete chunks and the terminating zero
                // chunk.
                const size_t end = std::min(file.cut_at, file.body.size());
                for (size_t at = 0; at < file.body.size(); at += file.chunk) {
                  const size_t size = std::min(file.chunk, file.body.size() - at);
                  char line[32];
                  std::snprintf(line, sizeof line, "%zx\r\n", size);
                  wire += line;
                  if (at + size > end) {  // the cut falls in this chunk
                    wire.append(file.body, at, end - at);
                    sink.write(wire.data(), wire.size());
                    return false;  // closes the connection
                  }
                  wire.append(file.body, at, size);
                  wire += "\r\n";
                }
                wire += "0\r\n\r\n";
                if (!sink.write(wire.data(), wire.size())) return false;
                sink.done();
                return true;
              });
          return;
        }
        // An announced length no larger than the body is ignored, and the real length is sent.
        if (file.announced <= file.body.size()) {
          response.set_content(file.body, "application/octet-stream");
          return;
        }
        // Announces more than it sends: after the body the connection closes.
        if (file.say_close) response.set_header("Connection", "close");
        // Content-Length is the announced size. Returning false past the body's end stops the
        // response short of it.
        response.set_content_provider(
            file.announced, "application/octet-stream",
            [body = file.body](size_t offset, size_t length, httplib::DataSink& sink) {
              if (offset >= body.size()) return false;
              const size_t count = std::min(length, body.size() - offset);
              return sink.write(body.data() + offset, count);
            });
        return;
      }
      if (auto page = m_pages.find(request.path); page != m_pages.end()) {
        // Pages are stored as a (content type, body) pair.
        response.set_content(page->second.second, page->second.first.c_str());
        return;
      }
      // Copying the shared_ptr keeps the stream alive after m_mutex is released.
      if (auto found = m_streams.find(request.path); found != m_streams.end())
        stream = found->second;
    }
    if (!stream) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }
    auto client = std::make_shared<EventStream::Client>();
    {
      // Only the stream's own mutex is taken here, never m_mutex, so the lock order
      // m_mutex-then-stream used by the destructor cannot invert.
      std::lock_guard lock(stream->m_mutex);
      stream->m_clients.push_back(client);
      stream->m_requests.push_back(seen(request));
      ++stream->m_opened;
      stream->m_changed.notify_all();
    }
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [stream, client](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(stream->m_mutex);
          // The 200 ms timeout makes the provider recheck its flags and the sink even when nothing
          // is sent.
          stream->m_changed.wait_for(lock, std::chrono::milliseconds(200), [&] {
            return !client->pending.empty() || client->closed || stream->m_stopping;
          });
          if (!client->pending.empty()) {
            std::string text;
            text.swap(client->pending);
            // Writing without the lock keeps send and other clients from blocking on a slow
            // connection.
            lock.unlock();
            if (!sink.write(text.data(), text.size())) return false;
            lock.lock();
          }
          if (client->closed || stream->m_stopping) {
            lock.unlock();
            sink.done();
            return true;
          }
          // Keeps the provider polling while the connection is open.
          return sink.is_writable();
        },
        [stream, client](bool) {
          // Runs when the response ends, removing the client so connected() drops.
          std::lock_guard lock(stream->m_mutex);
          std::erase(stream->m_clients, client);
          stream->m_changed.notify_all();
        });
  });

  // A positive port is bound exactly, or -1 on failure. Otherwise the library picks a free port,
  // so origin() must be read after construction.
  m_port = port > 0 ? (server.bind_to_port(m_address, port) ? port : -1)
                    : server.bind_to_any_port(m_address);
  // Listening happens on its own thread so the constructor returns at once.
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
}

// Setting the stopping flags first lets held requests and stream providers return, since otherwise
// stop() and join() could wait on them.
TestServer::~TestServer() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_changed.notify_all();
    for (auto& [path, stream] : m_streams) {
      std::lock_guard stream_lock(stream->m_mutex);
      stream->m_stopping = true;
      stream->m_changed.notify_all();
    }
  }
  m_server->stop();
  if (m_thread.joinable()) m_thread.join();
}

std::string TestServer::origin() const {
  return "http://" + m_address + ":" + std::to_string(m_port);
}

void TestServer::add_page(const std::string& path, std::string body, std::string content_type) {
  std::lock_guard lock(m_mutex);
  m_pages[path] = {std::move(content_type), std::move(body)};
}

void TestServer::add_download(const std::string& path, std::string body,
                              const std::string& filename, size_t announced, bool say_close) {
  std::lock_guard lock(m_mutex);
  // announced is the Content-Length to advertise. It only matters when it exceeds the body size.
  m_downloads[path] = {std::move(body), filename, announced, say_close};
}

void TestServer::add_chunked_download(const std::string& path, std::string body,
                                      const std::string& filename, size_t cut_at, size_t chunk) {
  std::lock_guard lock(m_mutex);
  Download file{std::move(body), filename};
  file.chunked = true;
  file.cut_at = cut_at;
  // A chunk of 0 would never advance the framing loop, so it is raised to 1.
  file.chunk = std::max<size_t>(chunk, 1);
  m_downloads[path] = std::move(file);
}

void TestServer::add_redirect(const std::string& path, std::string location, int status) {
  std::lock_guard lock(m_mutex);
  m_redirects[path] = {status, std::move(location)};
}

void TestServer::add_open_redirect(const std::string& path) {
  std::lock_guard lock(m_mutex);
  m_open_redirects.insert(path);
}

void TestServer::hold(const std::string& path) {
  std::lock_guard lock(m_mutex);
  // emplace leaves an existing counter untouched if the path is already held.
  m_held.emplace(path, 0);
}

void TestServer::release(const std::string& path) {
  std::lock_guard lock(m_mutex);
  // Erasing the entry wakes every request held on this path.
  m_held.erase(path);
  m_changed.notify_all();
}

bool TestServer::wait_for_held(const std::string& path, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  // True once at least one request has reached the held path.
  return m_changed.wait_for(lock, timeout, [&] {
    auto held = m_held.find(path);
    return held != m_held.end() && held->second > 0;
  });
}

std::shared_ptr<EventStream> TestServer::add_event_stream(const std::string& path) {
  auto stream = std::make_shared<EventStream>();
  std::lock_guard lock(m_mutex);
  m_streams[path] = stream;
  return stream;
}

std::optional<std::string> TestServer::wait_for_result(const std::string& key,
                                                       std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  // Returns the raw posted body, which for the report script is JSON text.
  if (!m_changed.wait_for(lock, timeout, [&] { return m_results.count(key) > 0; })) {
    return std::nullopt;
  }
  return m_results[key];
}

bool TestServer::wait_for_request(const std::string& path, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] {
    // Only GET requests count, so a POST to the same path does not satisfy the wait.
    return std::any_of(m_requests.begin(), m_requests.end(),
                       [&](const SeenRequest& r) { return r.method == "GET" && r.path == path; });
  });
}

std::vector<SeenRequest> TestServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

void TestServer::clear() {
  // Pages, downloads, streams and each stream's own request list stay as they are.
  std::lock_guard lock(m_mutex);
  m_results.clear();
  m_requests.clear();
}

}  // namespace lunvor::testing
