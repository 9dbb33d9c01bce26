// Which remote pages the shell trusts with the bridge.

#include "shell/trusted_origin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lunvor::shell {
namespace {

TEST(HttpOriginOf, SerialisesSchemeHostAndPort) {
  struct Case {
    const char* url;
    const char* origin;  // nullptr: no origin
  } cases[] = {
      {"http://127.0.0.1:8080/a?b#c", "http://127.0.0.1:8080"},
      {"HTTPS://Home.Example:443/app", "https://home.example"},
      {"http://home.example:80", "http://home.example"},
      {"https://user:pw@[::1]:8443/", "https://[::1]:8443"},
      {"http://B\xc3\xbc"
       "cher.example/",
       "http://xn--bcher-kva.example"},
      {"  http://0x7f.1:5/ ", "http://127.0.0.1:5"},
      {"lunvor://localhost/index.html", nullptr},
      {"file:///etc/passwd", nullptr},
      {"about:blank", nullptr},
      {"ws://h/", nullptr},
      {"not a url", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto origin = http_origin_of(c.url);
    if (c.origin) {
      ASSERT_TRUE(origin.has_value());
      EXPECT_EQ(*origin, c.origin);
    } else {
      EXPECT_FALSE(origin.has_value()) << *origin;
    }
  }
}

// What happens to the trust, one step after the other: the caller of a
// server-origin change, main-frame navigations with the page they start from,
// and the server's redirects.
struct Step {
  enum Kind { SetOrigin, Navigate, Redirect, End } kind;
  bool from_local_or_trusted = false;  // SetOrigin: the caller; Navigate: the page on screen
  const char* url = "";                // SetOrigin: the address; Redirect: the redirecting request
  const char* to = "";                 // Redirect: its target
};

Step set_origin(bool caller_may, const char* address) {
  return {Step::SetOrigin, caller_may, address};
}
Step navigate(bool from_trusted) { return {Step::Navigate, from_trusted}; }
Step redirect(const char* from, const char* to) { return {Step::Redirect, false, from, to}; }
Step end() { return {Step::End}; }

constexpr const char* A = "http://127.0.0.1:8080";  // the server the user confirms
constexpr const char* B = "http://127.0.0.1:9090";  // another loopback origin
constexpr const char* C = "https://login.example";  // a third one

TEST(TrustedOrigin, Rules) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> trusted;
    std::vector<std::string> untrusted;
  };
  const Case cases[] = {
      {"nothing remote is trusted at start", {}, {}, {A, B, "https://127.0.0.1:8080/"}},
      {"the local page confirms an origin: exactly that origin",
       {set_origin(true, " http://127.0.0.1:8080/start ")},
       {"http://127.0.0.1:8080/chat?x=1#y", "http://127.0.0.1:8080"},
       {"http://127.0.0.1:8081/", "https://127.0.0.1:8080/", "http://localhost:8080/"}},
      {"default port and case are those of the origin",
       {set_origin(true, "https://Home.Example:443")},
       {"https://home.example/", "https://home.example:443/x"},
       {"http://home.example/"}},
      {"an untrusted page cannot set the origin", {set_origin(false, B)}, {}, {B}},
      {"an untrusted page cannot move the trust",
       {set_origin(true, A), set_origin(false, B)},
       {A},
       {B}},
      {"a trusted page moves the trust", {set_origin(true, A), set_origin(true, B)}, {B}, {A}},
      {"the server's redirect of the connection page's navigation",
       {set_origin(true, A), navigate(true),
        redirect("http://127.0.0.1:8080/", "http://127.0.0.1:9090/landing")},
       {A, B},
       {}},
      {"http to https on the same host",
       {set_origin(true, "http://home.example:8080"), navigate(true),
        redirect("http://home.example:8080/", "https://home.example/")},
       {"http://home.example:8080/", "https://home.example/"},
       {}},
      {"sign-in round trip through another origin",
       {set_origin(true, A), navigate(true),
        redirect("http://127.0.0.1:8080/login", "https://login.example/auth"), end(),
        navigate(true), redirect("https://login.example/submit", "http://127.0.0.1:8080/done"),
        end()},
       {A, C},
       {B}},
      {"a chain of redirects that starts at the trusted server",
       {set_origin(true, A), navigate(true),
        redirect("http://127.0.0.1:8080/", "https://login.example/"),
        redirect("https://login.example/", "http://127.0.0.1:9090/")},
       {A, B, C},
       {}},
      {"link target (no redirect)", {set_origin(true, A), navigate(true), end()}, {A}, {B}},
      {"script navigation target, and its redirect",
       {set_origin(true, A), navigate(true),
        redirect("http://127.0.0.1:9090/", "https://login.example/")},
       {A},
       {B, C}},
      {"redirect of a navigation that an untrusted page started",
       {set_origin(true, A), navigate(false),
        redirect("http://127.0.0.1:8080/go?to=b", "http://127.0.0.1:9090/")},
       {A},
       {B}},
      {"redirect after the navigation ended",
       {set_origin(true, A), navigate(true), end(),
        redirect("http://127.0.0.1:8080/", "http://127.0.0.1:9090/")},
       {A},
       {B}},
      {"redirect before the origin was confirmed",
       {navigate(true), redirect("http://127.0.0.1:8080/", "http://127.0.0.1:9090/")},
       {},
       {A, B}},
      {"redirect to a page that is not http",
       {set_origin(true, A), navigate(true),
        redirect("http://127.0.0.1:8080/", "file:///etc/passwd")},
       {A},
       {"file:///etc/passwd"}},
      {"a new origin drops the redirect targets of the old one",
       {set_origin(true, A), navigate(true),
        redirect("http://127.0.0.1:8080/", "http://127.0.0.1:9090/"), set_origin(true, C)},
       {C},
       {A, B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrustedOrigin trust;
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::SetOrigin:
          trust.on_set_server_origin(step.from_local_or_trusted, step.url);
          break;
        case Step::Navigate:
          trust.on_main_frame_navigation(step.from_local_or_trusted);
          break;
        case Step::Redirect:
          trust.on_main_frame_redirect(step.url, step.to);
          break;
        case Step::End:
          trust.on_main_frame_navigation_ended();
          break;
      }
    }
    for (const std::string& page : c.trusted) EXPECT_TRUE(trust.is_trusted(page)) << page;
    for (const std::string& page : c.untrusted) EXPECT_FALSE(trust.is_trusted(page)) << page;
  }
}

TEST(TrustedOrigin, RedirectsAddABoundedNumberOfOrigins) {
  TrustedOrigin trust;
  trust.on_set_server_origin(true, A);
  trust.on_main_frame_navigation(true);
  std::string from = std::string(A) + "/";
  for (int port = 10000; port < 10040; ++port) {
    std::string to = "http://127.0.0.1:" + std::to_string(port) + "/";
    trust.on_main_frame_redirect(from, to);
    from = to;
  }
  EXPECT_EQ(trust.origins().size(), 16u);
  EXPECT_EQ(trust.origins().front(), A);  // the confirmed origin stays
  EXPECT_TRUE(trust.is_trusted("http://127.0.0.1:10039/"));
  EXPECT_FALSE(trust.is_trusted("http://127.0.0.1:10000/"));
}

}  // namespace
}  // namespace lunvor::shell
