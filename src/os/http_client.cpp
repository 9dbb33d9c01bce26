#include "os/http_client.h"

#include <curl/curl.h>

#include <climits>
#include <mutex>

#include "base/text.h"
#include "url/url.h"

namespace lunvor::os {

namespace {

// The longest single wait when no timer of the transfer is due sooner. The
// transfer's own timers (the time limit above all) end a wait earlier.
constexpr int kIdleWaitMs = INT_MAX;

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns the multi handle; shared with every waker so that a late wake-up from
// another thread never touches a freed handle.
struct MultiHandle {
  CURLM* multi = nullptr;
  ~MultiHandle() {
    if (multi) curl_multi_cleanup(multi);
  }
};

// State of one request, reached from the transfer's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const HttpHandlers* handlers = nullptr;
  bool head_done = false;
  bool block_has_location = false;
  bool stopped_at_head = false;
  bool stopped_in_body = false;
  long status = 0;
};

bool is_tchar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The head of a response arrives line by line; a blank line ends one block.
// Blocks of interim (1xx) responses and of redirects that the transfer follows
// are passed over: only the final head counts.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t.head_done) return n;  // trailers after the body
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t.block_has_location = false;
    return n;
  }
  if (text::ascii_istarts_with(line, "location:")) {
    t.block_has_location = !text::trim(line.substr(9)).empty();
    return n;
  }
  if (line != "\r\n" && line != "\n") return n;

  long code = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 100 && code < 200) return n;
  if (code >= 300 && code < 400 && t.block_has_location) return n;  // will be followed
  t.head_done = true;
  t.status = code;
  if (t.handlers->on_head && !t.handlers->on_head(code)) {
    t.stopped_at_head = true;
    return 0;  // any other count than n aborts the transfer
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t.head_done || !t.handlers->on_chunk) return n;
  if (!t.handlers->on_chunk(std::string_view(data, n))) {
    t.stopped_in_body = true;
    return 0;
  }
  return n;
}

std::string describe(CURLcode code, const char* detail) {
  std::string out = curl_easy_strerror(code);
  if (detail && *detail) {
    out += ": ";
    out += detail;
  }
  return out;
}

}  // namespace

bool is_valid_header_value(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    if (!is_tchar(static_cast<unsigned char>(ch))) return false;
  }
  return true;
}

struct HttpClient::Impl {
  std::shared_ptr<MultiHandle> multi = std::make_shared<MultiHandle>();
  CURL* easy = nullptr;
  Options options;
  char error_buffer[CURL_ERROR_SIZE] = {};

  ~Impl() {
    if (easy) curl_easy_cleanup(easy);
  }

  // Sets every option of a request; a refused option is a failure.
  Result<void> configure(const std::string& url, curl_slist* headers, Transfer& t) {
    bool ok = true;
    const auto set = [&](CURLoption opt, auto value) {
      ok = ok && curl_easy_setopt(easy, opt, value) == CURLE_OK;
    };
    error_buffer[0] = '\0';
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_HTTPHEADER, headers);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_TIMEOUT_MS,
        options.total_timeout ? static_cast<long>(options.total_timeout->count()) : 0L);
    set(CURLOPT_HEADERFUNCTION, &on_header_line);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &t);
    if (!ok) return fail("the transfer library refused an option");
    return {};
  }
};

Result<HttpClient> HttpClient::create(Options options) {
  global_init_once();
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->multi->multi = curl_multi_init();
  impl->easy = curl_easy_init();
  if (!impl->multi->multi || !impl->easy) return fail("cannot set up the transfer library");
  if (options.total_timeout &&
      curl_easy_setopt(impl->easy, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(options.total_timeout->count())) != CURLE_OK) {
    return fail("cannot set the time limit");
  }
  return HttpClient(std::move(impl));
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::function<void()> HttpClient::waker() const {
  return [multi = m_impl->multi] { curl_multi_wakeup(multi->multi); };
}

HttpResult HttpClient::get(const std::string& url, const HttpHeaders& headers,
                           const HttpHandlers& handlers) {
  // Refuse what cannot be sent before anything is built: a CR or LF in a value
  // would otherwise split it into further header lines.
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    if (!is_valid_header_name(name) || !is_valid_header_value(value)) {
      curl_slist_free_all(list);
      return {HttpEnd::Failed, 0, "invalid HTTP header: " + name};
    }
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) {
      curl_slist_free_all(list);
      return {HttpEnd::Failed, 0, "out of memory"};
    }
    list = grown;
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list,
                                                                          &curl_slist_free_all);

  // The transfer library gets the URL as the URL Standard serialises it
  // (paths percent-encoded in upper-case hex, backslashes as slashes, hosts
  // through IDNA), so every URL that parses is requested the same way a
  // browser would. The fragment is never sent.
  auto parsed = url::parse_url(url);
  if (!parsed) return {HttpEnd::Failed, 0, "invalid URL: " + parsed.error()};
  parsed->fragment.reset();
  const std::string request_url = parsed->href();

  Transfer t;
  t.easy = m_impl->easy;
  t.handlers = &handlers;
  if (auto configured = m_impl->configure(request_url, list, t); !configured) {
    return {HttpEnd::Failed, 0, configured.error()};
  }
  CURLM* multi = m_impl->multi->multi;
  if (curl_multi_add_handle(multi, t.easy) != CURLM_OK) {
    return {HttpEnd::Failed, 0, "cannot start the request"};
  }

  HttpResult result;
  bool done = false;
  CURLcode code = CURLE_OK;
  while (!done) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == t.easy) {
        done = true;
        code = msg->data.result;
      }
    }
    if (done) break;
    if (t.head_done && handlers.interrupted && handlers.interrupted()) {
      result.end = HttpEnd::Interrupted;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, kIdleWaitMs, nullptr);
  }
  curl_multi_remove_handle(multi, t.easy);
  result.status = t.status;
  if (!done) return result;  // interrupted

  if (code == CURLE_OK && !t.head_done) {
    // A response without a blank line ending its head (HTTP/0.9 style):
    // the transfer knows the status all the same.
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &result.status);
    t.head_done = true;
    if (handlers.on_head && !handlers.on_head(result.status)) {
      result.end = HttpEnd::StoppedAtHead;
      return result;
    }
  }
  if (t.stopped_at_head) {
    result.end = HttpEnd::StoppedAtHead;
  } else if (t.stopped_in_body) {
    result.end = HttpEnd::StoppedInBody;
  } else if (code == CURLE_OK) {
    result.end = HttpEnd::Ended;
  } else {
    result.error = describe(code, m_impl->error_buffer);
    if (!t.head_done) {
      result.end = HttpEnd::Failed;
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
      result.end = HttpEnd::TimedOut;
    } else {
      result.end = HttpEnd::Broken;
    }
  }
  return result;
}

}  // namespace lunvor::os
