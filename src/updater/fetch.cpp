/*
 * Runs one blocking libcurl GET under a TransportPolicy and FetchLimits, sending the body either
 * into a string or into a file descriptor. The public fetchers fill a Sink and call perform, which
 * checks the URL with check_update_url, sets up the easy handle and runs it. on_body streams each
 * chunk into the Sink, enforcing the size limit and dropping non-2xx bodies. Afterwards perform
 * turns curl's code, the HTTP status and the Sink's flags into a single error message.
 */
#include "updater/fetch.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace lunvor::updater {

namespace {

// State shared by perform and on_body for one transfer; when text is set it is the destination,
// otherwise fd is.
struct Sink {
  const FetchLimits* limits;
  std::string* text = nullptr;  // fetch_text
  int fd = -1;                  // fetch_to_file
  const FetchProgress* progress = nullptr;
  CURL* easy = nullptr;
  uint64_t received = 0;
  bool too_large = false;
  int write_errno = 0;
};

// libcurl passes 1 as the item size, so the third argument is the chunk's byte count; returning
// anything less aborts the transfer with CURLE_WRITE_ERROR.
size_t on_body(char* data, size_t, size_t size, void* user) {
  auto* sink = static_cast<Sink*>(user);
  long status = 0;
  curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
  // Aborting here leaves perform to report the HTTP status rather than a write error.
  if (status < 200 || status > 299) return 0;  // only a successful answer's body is kept
  // Example: with max_bytes 1000 and 900 received, a 200-byte chunk sets too_large and none of it
  // is stored.
  if (sink->received + size > sink->limits->max_bytes) {
    sink->too_large = true;
    return 0;
  }
  if (sink->text) {
    sink->text->append(data, size);
  } else {
    size_t done = 0;
    // write may store only part of the chunk, and a signal interruption is retried.
    while (done < size) {
      ssize_t n = write(sink->fd, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        sink->write_errno = errno;
        return 0;
      }
      done += static_cast<size_t>(n);
    }
  }
  sink->received += size;
  if (sink->progress && *sink->progress) {
    curl_off_t length = -1;
    // libcurl gives -1 when the server sent no Content-Length, which becomes an unknown total.
    curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<uint64_t> total;
    if (length >= 0) total = static_cast<uint64_t>(length);
    (*sink->progress)(sink->received, total);
  }
  return size;
}

bool loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

Result<void> perform(const std::string& url, const TransportPolicy& policy, Sink& sink) {
  LUNVOR_TRY(check_update_url(url, policy));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return fail("could not reach the update server: the HTTP client could not start");
  CURL* e = easy.get();
  sink.easy = e;
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  // Plain http is allowed for the first request only under the test policy; redirects are held to
  // https regardless, so a redirect to http ends in CURLE_UNSUPPORTED_PROTOCOL.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, policy.allow_loopback_http ? "http,https" : "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for its timeouts, since requests run on worker threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT, static_cast<long>(sink.limits->total.count()));
  const bool rate_limited = sink.limits->min_rate > 0 && sink.limits->min_rate_window.count() > 0;
  if (rate_limited) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(sink.limits->min_rate));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(sink.limits->min_rate_window.count()));
  }
  // Lets libcurl refuse early when the announced length exceeds the limit; on_body still counts
  // bytes for servers that announce none.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limits->max_bytes));
  // Error statuses are not made into curl failures, so the checks below can report the status
  // number.
  curl_easy_setopt(e, CURLOPT_FAILONERROR, 0L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "lunvor-desktop-updater");
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  CURLcode code = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  const std::string limit = std::to_string(sink.limits->max_bytes);
  // The order of these checks decides the message: a size or disk failure, which also ends as
  // CURLE_WRITE_ERROR, is reported before the HTTP status.
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return fail("the download from " + url + " is larger than " + limit + " bytes");
  }
  if (sink.write_errno) {
    return fail(std::string("writing the download failed: ") + std::strerror(sink.write_errno));
  }
  // A non-2xx answer aborted by on_body ends as CURLE_WRITE_ERROR; status 0 means no answer
  // arrived, and that case is left to the curl error.
  if (status != 0 && (status < 200 || status > 299) &&
      (code == CURLE_OK || code == CURLE_WRITE_ERROR)) {
    return fail("the update server answered " + url + " with status " + std::to_string(status));
  }
  if (code == CURLE_OPERATION_TIMEDOUT && rate_limited) {
    // The same code ends a failed connect and the total time limit; the
    // rate limit is what ended a connected transfer before the total limit.
    curl_off_t connected = 0, elapsed = 0;
    curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connected);
    curl_easy_getinfo(e, CURLINFO_TOTAL_TIME_T, &elapsed);
    // The _T times are in microseconds: a 60 s limit becomes 60,000,000, so a connected transfer
    // that ended earlier was cut by the rate limit.
    const curl_off_t total_limit = sink.limits->total.count() * 1000000;
    if (connected > 0 && elapsed < total_limit) {
      return fail("the download from " + url + " stalled: less than " +
                  std::to_string(sink.limits->min_rate) + " bytes per second arrived for " +
                  std::to_string(sink.limits->min_rate_window.count()) + " s");
    }
  }
  if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    return fail("the update server redirected " + url + " to an address that is not https");
  }
  if (code != CURLE_OK) {
    return fail("could not reach the update server: " +
                std::string(error[0] ? error : curl_easy_strerror(code)));
  }
  // Reached only with CURLE_OK, so this catches the status 0 that the check above skipped.
  if (status < 200 || status > 299) {
    return fail("the update server answered " + url + " with status " + std::to_string(status));
  }
  return {};
}

}  // namespace

Result<void> check_update_url(const std::string& url, const TransportPolicy& policy) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  char* scheme = nullptr;
  char* host = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    curl_free(scheme);
    return fail("the address " + url + " is not a valid URL");
  }
  std::string scheme_text(scheme), host_text(host);
  curl_free(scheme);
  curl_free(host);
  if (scheme_text == "https") return {};
  if (scheme_text == "http" && policy.allow_loopback_http && loopback_host(host_text)) return {};
  return fail("the address " + url + " is not an https address");
}

Result<std::string> fetch_text(const std::string& url, const TransportPolicy& policy,
                               const FetchLimits& limits) {
  std::string text;
  // fd stays -1 and progress stays null, so on_body appends to the string and reports nothing.
  Sink sink{&limits};
  sink.text = &text;
  LUNVOR_TRY(perform(url, policy, sink));
  return text;
}

Result<void> fetch_to_file(const std::string& url, int fd, const TransportPolicy& policy,
                           const FetchLimits& limits, const FetchProgress& progress) {
  Sink sink{&limits};
  sink.fd = fd;
  // The Sink points at the caller's function, which must outlive the call; on_body skips an empty
  // one.
  sink.progress = &progress;
  return perform(url, policy, sink);
}

}  // namespace lunvor::updater
