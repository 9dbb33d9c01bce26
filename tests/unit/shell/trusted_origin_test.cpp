// Which remote pages the shell trusts with the bridge, and the same-site rule
// that bounds which origins a server redirect can add.

#include "shell/trusted_origin.h"

#include <gtest/gtest.h>

#include <optional>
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
      // The streamed message is only built when the expectation fails, that is when origin does
      // hold a value, so the dereference never touches an empty optional.
      EXPECT_FALSE(origin.has_value()) << *origin;
    }
  }
}

// Hosts are compared by registrable domain, so a public suffix such as github.io or co.uk counts
// as one label of the suffix and not as a shared site. IP addresses and single-label hosts must
// match exactly. Port and the choice between http and https are ignored, while any other scheme is
// never same-site, even with itself.
TEST(SameSite, RegistrableDomainOrHost) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"http://home.example:8080/", "https://home.example/", true},
      {"https://home.example/", "https://app.home.example/x", true},
      {"https://a.b.home.example/", "https://c.home.example/", true},
      {"https://home.example/", "https://home.example.net/", false},
      {"https://home.example/", "https://evilhome.example/", false},
      {"https://home.example/", "https://login.other.example/", false},
      // Hosts under a public suffix are sites of their own.
      {"https://a.github.io/", "https://b.github.io/", false},
      {"https://a.github.io/", "https://x.a.github.io/", true},
      {"https://nas.foo.co.uk/", "https://www.foo.co.uk/", true},
      {"https://foo.co.uk/", "https://bar.co.uk/", false},
      {"https://github.io/", "https://a.github.io/", false},
      // IP addresses and single labels: only the same host.
      {"http://127.0.0.1:8080/", "http://127.0.0.1:9090/", true},
      {"http://127.0.0.1:8080/", "https://127.0.0.1/", true},
      {"http://127.0.0.1:8080/", "http://127.0.0.2:8080/", false},
      {"http://10.0.0.1/", "http://20.0.0.1/", false},  // no "0.1" site
      {"http://192.168.1.50:5001/", "http://192.168.1.51:5001/", false},
      {"http://[::1]:80/", "http://[::1]:8080/", true},
      {"http://[::1]/", "http://[::2]/", false},
      {"http://nas:5001/", "http://nas/", true},
      {"http://nas/", "http://router/", false},
      {"http://localhost:1/", "http://127.0.0.1:1/", false},
      // Only http and https.
      {"https://home.example/", "ftp://home.example/", false},
      {"lunvor://localhost/", "lunvor://localhost/", false},
      {"https://home.example/", "not a url", false},
  };
  // Each pair is checked in both orders, so same_site must be symmetric for every case in the
  // table.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(same_site(c.a, c.b), c.same);
    EXPECT_EQ(same_site(c.b, c.a), c.same);
  }
}

// What happens to the trust, one step after the other: the caller of a
// server-origin change, main-frame navigations and the server's redirects.
struct Step {
  // Only some fields matter for each kind: SetOrigin reads caller_may and url, Redirect reads url
  // and to, and Navigate and End read none.
  enum Kind { SetOrigin, Navigate, Redirect, End } kind;
  bool caller_may = false;  // SetOrigin: the caller is the local page or a trusted one
  const char* url = "";     // SetOrigin: the address; Redirect: the redirecting request
  const char* to = "";      // Redirect: its target
};

// Aggregate initialisation leaves `to` at its empty default, which SetOrigin never reads.
Step set_origin(bool caller_may, const char* address) {
  return {Step::SetOrigin, caller_may, address};
}
Step navigate() { return {Step::Navigate}; }
// caller_may is set to false only to reach the url and to fields in order; a redirect never reads
// it.
Step redirect(const char* from, const char* to) { return {Step::Redirect, false, from, to}; }
Step end() { return {Step::End}; }

// A and B differ only in port, so the IP-host rule lets a server redirect join them, while setting
// the origin to one of them replaces the other. C and E are separate sites, and H tests domain
// names against their registrable domain.
constexpr const char* A = "http://127.0.0.1:8080";     // the server the user confirms
constexpr const char* B = "http://127.0.0.1:9090";     // the same host on another port
constexpr const char* C = "https://login.example";     // another site
constexpr const char* H = "http://home.example:8080";  // a server with a domain name
constexpr const char* E = "https://evil.example";      // another site

// A fresh TrustedOrigin replays each case's steps in order, then every listed page must be trusted
// or untrusted as given. The cases show when a redirect adds its target. A navigation must be
// open, between navigate() and end(), and an origin must be confirmed. The redirecting request
// must be on the confirmed origin, not on an added one or after a foreign hop. The target must be
// http or https, same-site with it, and not down from https to http. Setting a new origin drops
// every added target.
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
      {"IP host: the server's redirect to another port of the same host",
       {set_origin(true, A), navigate(),
        redirect("http://127.0.0.1:8080/", "http://127.0.0.1:9090/landing")},
       {A, B},
       {}},
      {"IP host: the server's redirect to another IP address",
       {set_origin(true, A), navigate(),
        redirect("http://127.0.0.1:8080/", "http://127.0.0.2:8080/landing")},
       {A},
       {"http://127.0.0.2:8080/"}},
      {"http to https on the same host",
       {set_origin(true, H), navigate(),
        redirect("http://home.example:8080/", "https://home.example/")},
       {"http://home.example:8080/", "https://home.example/"},
       {}},
      {"open redirect of the server to the same site",
       {set_origin(true, H), navigate(),
        redirect("http://home.example:8080/go?to=x", "https://app.home.example/")},
       {H, "https://app.home.example/"},
       {"https://home.example/"}},
      {"open redirect of the server to another site",
       {set_origin(true, H), navigate(),
        redirect("http://home.example:8080/go?to=x", "https://evil.example/")},
       {H},
       {E}},
      {"https server: never down to plain http on its site",
       {set_origin(true, "https://home.example"), navigate(),
        redirect("https://home.example/go", "http://app.home.example/")},
       {"https://home.example/"},
       {"http://app.home.example/"}},
      {"public suffix: one github.io site to another",
       {set_origin(true, "https://a.github.io"), navigate(),
        redirect("https://a.github.io/go", "https://b.github.io/")},
       {"https://a.github.io/"},
       {"https://b.github.io/"}},
      {"a chain through an added origin",
       {set_origin(true, H), navigate(),
        redirect("http://home.example:8080/", "https://app.home.example/"),
        redirect("https://app.home.example/", "https://www.home.example/")},
       {H, "https://app.home.example/"},
       {"https://www.home.example/"}},
      {"back to the server, then on to the same site",
       {set_origin(true, H), navigate(),
        redirect("http://home.example:8080/", "https://app.home.example/"),
        redirect("https://app.home.example/", "http://home.example:8080/in"),
        redirect("http://home.example:8080/in", "https://www.home.example/")},
       {H, "https://app.home.example/", "https://www.home.example/"},
       {}},
      {"a foreign hop before the server's redirect",
       {set_origin(true, H), navigate(),
        redirect("https://evil.example/x", "http://home.example:8080/go"),
        redirect("http://home.example:8080/go", "https://app.home.example/")},
       {H},
       {E, "https://app.home.example/"}},
      {"sign-in round trip through another site",
       {set_origin(true, A), navigate(),
        redirect("http://127.0.0.1:8080/login", "https://login.example/auth"), end(), navigate(),
        redirect("https://login.example/submit", "http://127.0.0.1:8080/done"), end()},
       {A},
       {C}},
      {"a navigation that an untrusted page started, into the server's redirect",
       {set_origin(true, A), navigate(),
        redirect("http://127.0.0.1:8080/go?to=b", "http://127.0.0.1:9090/"), end(), navigate(),
        redirect("http://127.0.0.1:8080/go?to=c", "https://login.example/")},
       {A, B},
       {C}},
      {"link target (no redirect)", {set_origin(true, A), navigate(), end()}, {A}, {B}},
      {"a redirect of another origin",
       {set_origin(true, A), navigate(),
        redirect("http://127.0.0.1:9090/", "http://127.0.0.1:9091/")},
       {A},
       {B, "http://127.0.0.1:9091/"}},
      {"redirect after the navigation ended",
       {set_origin(true, A), navigate(), end(),
        redirect("http://127.0.0.1:8080/", "http://127.0.0.1:9090/")},
       {A},
       {B}},
      {"redirect before the origin was confirmed",
       {navigate(), redirect("http://127.0.0.1:8080/", "http://127.0.0.1:9090/")},
       {},
       {A, B}},
      {"redirect to a page that is not http",
       {set_origin(true, A), navigate(), redirect("http://127.0.0.1:8080/", "file:///etc/passwd")},
       {A},
       {"file:///etc/passwd"}},
      {"a new origin drops the redirect targets of the old one",
       {set_origin(true, A), navigate(),
        redirect("http://127.0.0.1:8080/", "http://127.0.0.1:9090/"), set_origin(true, C)},
       {C},
       {A, B}},
  };
  // The TrustedOrigin is built anew for each case, so no trust carries over from one case into the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrustedOrigin trust;
    // Order matters: a Redirect step replayed before SetOrigin, or after End, adds nothing, as the
    // cases for those orders show.
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::SetOrigin:
          trust.on_set_server_origin(step.caller_may, step.url);
          break;
        case Step::Navigate:
          trust.on_main_frame_navigation();
          break;
        case Step::Redirect:
          trust.on_main_frame_redirect(step.url, step.to);
          break;
        case Step::End:
          trust.on_main_frame_navigation_ended();
          break;
      }
    }
    // The page is streamed into the message so a failure names which URL was judged wrongly, not
    // just the case.
    for (const std::string& page : c.trusted) EXPECT_TRUE(trust.is_trusted(page)) << page;
    for (const std::string& page : c.untrusted) EXPECT_FALSE(trust.is_trusted(page)) << page;
  }
}

// Forty server redirects each add a new port of the same IP host, which would make 41 origins
// without a bound. The list holds 16, the confirmed origin stays in front, and the earliest target
// gives way while the latest stays.
TEST(TrustedOrigin, ConfirmedOriginStaysFirstAndRedirectsAddABoundedNumber) {
  TrustedOrigin trust;
  // Before any set_origin call there is no confirmed origin at all, not an empty string.
  EXPECT_EQ(trust.confirmed_origin(), std::nullopt);
  trust.on_set_server_origin(true, A);
  // Each round is a whole navigate, redirect and end cycle, because a redirect only adds its
  // target while a main-frame navigation is open. A target added in one round stays after that
  // navigation has ended.
  for (int port = 10000; port < 10040; ++port) {
    trust.on_main_frame_navigation();
    // The redirecting request is on A itself, so each target passes the source rule, and ports
    // 10000 to 10039 are all the same host under the IP rule.
    trust.on_main_frame_redirect(std::string(A) + "/go",
                                 "http://127.0.0.1:" + std::to_string(port) + "/");
    trust.on_main_frame_navigation_ended();
  }
  // Sixteen is the confirmed origin plus fifteen redirect targets; the other twenty-five added
  // ports have been dropped.
  EXPECT_EQ(trust.origins().size(), 16u);
  EXPECT_EQ(trust.origins().front(), A);
  EXPECT_EQ(trust.confirmed_origin(), std::optional<std::string>(A));
  // The newest target, port 10039, survives the bound, while port 10000, added first, is gone.
  EXPECT_TRUE(trust.is_trusted("http://127.0.0.1:10039/"));
  EXPECT_FALSE(trust.is_trusted("http://127.0.0.1:10000/"));
}

}  // namespace
}  // namespace lunvor::shell
