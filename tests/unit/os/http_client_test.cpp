/*
 * Tests HttpClient::get against LoopbackHttpServer instances on the loopback interface, each
 * scripted by a responder lambda that writes raw HTTP. The fetch helper installs handlers that
 * count heads, accept only 2xx statuses and gather body chunks, then returns the HttpResult with
 * what was gathered. The cases cover each HttpEnd outcome and header values rejected before any
 * connection. They also cover the redirect limit and the Authorization header, which is kept
 * within one origin and dropped across origins. Other cases check URLs that cannot be fetched, and
 * an idle stream that asks its interrupted handler only when woken through client.waker().
 */
#include "os/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../../support/loopback_http_server.h"

using lunvor::os::HttpClient;
using lunvor::os::HttpEnd;
using lunvor::os::HttpHandlers;
using lunvor::os::HttpResult;
using lunvor::testing::LoopbackHttpServer;
using namespace std::chrono_literals;

namespace {

using Connection = LoopbackHttpServer::Connection;
using Request = LoopbackHttpServer::Request;

// An empty limit is passed as-is to create(). A failing create() throws its error text, so a test
// stops at once instead of using a missing client.
HttpClient make_client(std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  auto client = HttpClient::create({limit});
  if (!client) throw std::runtime_error(client.error());
  return std::move(*client);
}

struct Fetched {
  HttpResult result;
  std::string body;
  // Counts on_head calls, which show how many response heads reached the caller.
  int heads = 0;
};

Fetched fetch(HttpClient& client, const std::string& url,
              const lunvor::os::HttpHeaders& headers = {}) {
  Fetched f;
  HttpHandlers handlers;
  // The head is counted before the status test. Returning false for anything outside 200–299 is
  // what makes the 401 case end as StoppedAtHead with no body read.
  handlers.on_head = [&](long status) {
    ++f.heads;
    return status >= 200 && status <= 299;
  };
  // Always returns true, so reading stops only because the response ends or fails.
  handlers.on_chunk = [&](std::string_view chunk) {
    f.body.append(chunk);
    return true;
  };
  f.result = client.get(url, headers, handlers);
  return f;
}

}  // namespace

TEST(HttpClient, TellsTheWaysARequestEnds) {
  struct Case {
    const char* name;
    LoopbackHttpServer::Responder respond;
    HttpEnd end;
    long status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"closed without an answer", [](Connection&, const Request&) {}, HttpEnd::Failed, 0, ""},
      {"401 with a body: stopped at the head, body unread",
       [](Connection& c, const Request&) {
         c.write("HTTP/1.1 401 No\r\nContent-Length: 4\r\n\r\nnope");
       },
       HttpEnd::StoppedAtHead, 401, ""},
      {"204",
       [](Connection& c, const Request&) { c.write(LoopbackHttpServer::status_response(204)); },
       HttpEnd::Ended, 204, ""},
      {"200 body until close",
       [](Connection& c, const Request&) {
         // The head, which comes from the server support code, is followed by a body that ends
         // when the responder returns. The test expects this to count as Ended.
         c.write(LoopbackHttpServer::kStreamHead);
         c.write("data: 1\n\n");
       },
       HttpEnd::Ended, 200, "data: 1\n\n"},
      {"200 chunked, cut inside a chunk: broken",
       [](Connection& c, const Request&) {
         // The chunk header announces 5 bytes but only 2 are sent. The 2 still reach on_chunk
         // before the end is reported as Broken.
         c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab");
       },
       HttpEnd::Broken, 200, "ab"},
      {"200 head, then silence past the limit: timed out",
       [](Connection& c, const Request&) {
         c.write(LoopbackHttpServer::kStreamHead);
         // Sends nothing more until the client closes. With the 400 ms limit, the timeout outcome
         // depends on whether a head had already arrived.
         c.wait_closed();
       },
       HttpEnd::TimedOut, 200, ""},
      {"no head before the limit: failed", [](Connection& c, const Request&) { c.wait_closed(); },
       HttpEnd::Failed, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server(c.respond);
    // A short limit keeps the two silent cases fast.
    HttpClient client = make_client(400ms);
    const Fetched f = fetch(client, server.origin() + "/x");
    EXPECT_EQ(f.result.end, c.end) << f.result.error;
    EXPECT_EQ(f.result.status, c.status);
    EXPECT_EQ(f.body, c.body);
    // A request that fails before any head reports status 0 and never calls on_head.
    EXPECT_EQ(f.heads, c.status ? 1 : 0);
  }
}

TEST(HttpClient, RefusesHeadersThatCannotBeSentBeforeConnecting) {
  LoopbackHttpServer server(
      [](Connection& c, const Request&) { c.write(LoopbackHttpServer::status_response(204)); });
  HttpClient client = make_client();
  for (const std::string& bad :
       {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3),
        std::string("a\x7f"), std::string("\x01")}) {
    SCOPED_TRACE(bad);
    const Fetched f = fetch(client, server.origin() + "/", {{"Authorization", "Bearer " + bad}});
    EXPECT_EQ(f.result.end, HttpEnd::Failed);
  }
  // No request reached the server at all, so the values were refused before connecting.
  EXPECT_TRUE(server.requests().empty());

  // Tab and bytes above 0x7F are allowed in a value.
  const Fetched ok =
      fetch(client, server.origin() + "/", {{"Authorization", "Bearer a\tb\xC3\xBC"}});
  EXPECT_EQ(ok.result.end, HttpEnd::Ended);
  const auto seen = server.wait_for_requests(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].head.find("\r\nAuthorization: Bearer a\tb\xC3\xBC\r\n"), std::string::npos);
}

TEST(HttpClient, FollowsAtMostTenRedirectsKeepingTheHeaders) {
  // /r/N redirects to /r/N-1; /r/0 answers.
  LoopbackHttpServer server([](Connection& c, const Request& r) {
    // Takes the path after "GET " up to the next space, then the number after "/r/". For example,
    // "GET /r/10 HTTP/1.1" gives n = 10.
    const std::string path = r.request_line().substr(4, r.request_line().find(' ', 4) - 4);
    const int n = std::stoi(path.substr(3));
    if (n == 0) {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\ndone");
    } else {
      c.write("HTTP/1.1 302 Found\r\nLocation: /r/" + std::to_string(n - 1) +
              "\r\nContent-Length: 3\r\nConnection: close\r\n\r\nmov");
    }
  });
  HttpClient client = make_client();
  // /r/10 takes ten redirects before /r/0 answers, so the server sees 11 requests.
  const Fetched ten = fetch(client, server.origin() + "/r/10", {{"Authorization", "Bearer t"}});
  EXPECT_EQ(ten.result.end, HttpEnd::Ended) << ten.result.error;
  EXPECT_EQ(ten.result.status, 200);
  EXPECT_EQ(ten.body, "done");  // redirect bodies are not delivered
  // Redirect heads never reach on_head. Only the final 200 does.
  EXPECT_EQ(ten.heads, 1);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 11u);
  EXPECT_NE(seen.back().head.find("\r\nAuthorization: Bearer t\r\n"), std::string::npos);

  // /r/11 would need eleven redirects, one more than allowed, so it fails without any head being
  // delivered.
  const Fetched eleven = fetch(client, server.origin() + "/r/11");
  EXPECT_EQ(eleven.result.end, HttpEnd::Failed);
  EXPECT_EQ(eleven.heads, 0);
}

TEST(HttpClient, DropsTheAuthorizationHeaderOnARedirectToAnotherOrigin) {
  // The token is sent only to the origin it was given for: a redirect to
  // another port or host arrives without it, one within the origin keeps it.
  LoopbackHttpServer target([](Connection& c, const Request&) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  });
  struct Case {
    const char* name;
    std::string location;  // relative to the first server, or absolute
    bool reaches_target;
    bool keeps_token;
  };
  // Uses the same port as target but the host name localhost. The origin differs while the server
  // reached is the same.
  const std::string other_host = "http://localhost:" + std::to_string(target.port()) + "/end";
  const std::vector<Case> cases = {
      {"same origin", "/end", false, true},
      {"another port", target.origin() + "/end", true, false},
      {"another host name, same address", other_host, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Answers /end itself and redirects every other path to the case's location.
    LoopbackHttpServer first([&](Connection& conn, const Request& r) {
      if (r.request_line().starts_with("GET /end ")) {
        conn.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
      } else {
        conn.write("HTTP/1.1 302 Found\r\nLocation: " + c.location +
                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      }
    });
    // target is shared by all cases, so its request count is measured from this point.
    const size_t before = target.requests().size();
    HttpClient client = make_client(5s);
    const Fetched f = fetch(client, first.origin() + "/api/notifications/stream",
                            {{"Authorization", "Bearer secret"}});
    EXPECT_EQ(f.result.end, HttpEnd::Ended) << f.result.error;
    EXPECT_EQ(f.body, "ok");
    const auto seen = c.reaches_target ? target.requests() : first.requests();
    // In the same-origin case, first sees the stream request and /end. Otherwise target gains
    // exactly one request.
    ASSERT_EQ(seen.size(), c.reaches_target ? before + 1 : 2u);
    EXPECT_EQ(seen.back().head.find("Authorization") != std::string::npos, c.keeps_token);
    // The first request always carried the token, so any loss happens at the redirect.
    EXPECT_NE(first.requests().front().head.find("\r\nAuthorization: Bearer secret\r\n"),
              std::string::npos);
  }
}

TEST(HttpClient, FailsOnUrlsItCannotUse) {
  HttpClient client = make_client(2s);
  const std::vector<std::string> urls = {
      "not a url", "ftp://127.0.0.1:1/", "http://127.0.0.1:0/",
      "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closed_port()) + "/"};
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    EXPECT_EQ(fetch(client, url).result.end, HttpEnd::Failed);
  }
}

TEST(HttpClient, SleepsOnAnIdleStreamUntilWoken) {
  LoopbackHttpServer server([](Connection& c, const Request&) {
    c.write(LoopbackHttpServer::kStreamHead);
    c.write("data: 1\n\n");
    c.wait_closed();
  });
  // A 30 s limit keeps a timeout from ending the idle stream before the waker acts.
  HttpClient client = make_client(30s);
  std::atomic<bool> stop{false};
  std::atomic<int> questions{0};
  HttpHandlers handlers;
  // Counts every time the client asks whether to stop, and answers with the current value of stop.
  handlers.interrupted = [&] {
    ++questions;
    return stop.load();
  };
  // The waker is taken by value at thread start, so the other thread calls it on its own copy.
  std::thread waker([&, wake = client.waker()] {
    server.wait_for_requests(1);
    // By now the first event has arrived and the stream is idle.
    std::this_thread::sleep_for(600ms);
    const int before = questions;
    // Idle: nothing arrives and nothing wakes the client, so it asks nothing.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(questions.load(), before);
    stop = true;
    // Only after stop is set does the wake make the client's next question return true.
    wake();
  });
  const HttpResult result = client.get(server.origin() + "/s", {}, handlers);
  waker.join();
  EXPECT_EQ(result.end, HttpEnd::Interrupted);
  EXPECT_EQ(result.status, 200);
  // The bound of eight allows a few wake-ups but fails a loop that asks on a timer.
  EXPECT_LE(questions.load(), 8);  // one per wake-up, not a polling loop
  EXPECT_TRUE(server.wait_for_close(0).has_value());
}
