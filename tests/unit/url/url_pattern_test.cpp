/*
 * Unit tests for compiling URL patterns, matching URLs against them, and split_url. Most tests are
 * tables of pattern, URL and expected result run through expect_matches, which compiles each
 * pattern and compares UrlPattern::test with the expectation. One test reads the component
 * patterns a compile produces, with and without the widening option. Another requires each
 * malformed pattern to fail with an error containing "invalid URL pattern". The split_url test
 * compares the eight components of absolute URLs and checks that malformed ones are refused.
 */
#include <gtest/gtest.h>

#include "url/pattern/pattern.h"

using lunvor::url::split_url;
using lunvor::url::UrlComponents;
using lunvor::url::UrlPattern;
using lunvor::url::UrlPatternOptions;

namespace {

// One table row: a pattern, a URL, and whether the compiled pattern must accept that URL.
struct MatchCase {
  const char* pattern;
  const char* url;
  bool matches;
};

// Compiles each row's pattern with the same options and compares test() with the row; the trace
// names the pair so a failure shows which row broke.
void expect_matches(const std::vector<MatchCase>& cases, UrlPatternOptions options = {}) {
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + "  vs  " + c.url);
    auto pattern = UrlPattern::compile(c.pattern, options);
    // An ASSERT inside a helper returns from the helper, so a pattern that fails to compile ends
    // the whole table and prints the compile error.
    ASSERT_TRUE(pattern) << pattern.error();
    EXPECT_EQ(pattern->test(std::string_view(c.url)), c.matches);
  }
}

}  // namespace

// Userinfo in the URL does not stop a match. A non-default port, a missing fragment, a query or a
// non-digit id each does.
TEST(UrlPattern, MatchesLikeTheStandardsExamples) {
  expect_matches({
      {"https://example.com/:category/*", "https://example.com/products/", true},
      {"https://example.com/:category/*", "https://example.com/blog/our-greatest-product-ever",
       true},
      {"https://example.com/:category/*", "https://example.com/", false},
      {"https://example.com/:category/*", "http://example.com/products/", false},
      {"https://example.com/:category/*", "https://example.com:8443/blog/our-greatest-product-ever",
       false},
      {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
       "https://shop.example/products/74205#reviews", true},
      {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
       "https://kathryn@voyager.shop.example/products/74656#reviews", true},
      {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
       "http://insecure.shop.example/products/1701#reviews", true},
      {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
       "https://shop.example/products/2000", false},
      {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
       "http://shop.example:8080/products/0#reviews", false},
      {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
       "https://nx.shop.example/products/01?speed=5#reviews", false},
      {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
       "https://shop.example/products/chair#reviews", false},
  });
}

// Named groups match one path segment. The ? modifier takes the segment's slash with it, so
// "/products/" fails. Plus and star repeat segments, braces group literal text and a backslash
// makes * literal. A hostname group stops at dots, hosts compare without case, and raw non-ASCII
// bytes match their percent-escaped form.
TEST(UrlPattern, GroupsModifiersAndEscapes) {
  expect_matches({
      {"https://x/blog/:title", "https://x/blog/hello-world", true},
      {"https://x/blog/:title", "https://x/blog/2012/02", false},
      {"https://x/blog/:year(\\d+)/:month(\\d+)", "https://x/blog/2012/02", true},
      {"https://x/blog/:year(\\d+)/:month(\\d+)", "https://x/blog/2012/feb", false},
      {"https://x/products/:id?", "https://x/products", true},
      {"https://x/products/:id?", "https://x/products/2", true},
      {"https://x/products/:id?", "https://x/products/", false},
      {"https://x/files/:path+", "https://x/files/a/b/c", true},
      {"https://x/files/:path+", "https://x/files", false},
      {"https://x/files/:path*", "https://x/files", true},
      {"https://x/files/:path*", "https://x/files/a/b", true},
      {"https://x/{docs/}?intro", "https://x/intro", true},
      {"https://x/{docs/}?intro", "https://x/docs/intro", true},
      {"https://x/{docs/}+intro", "https://x/docs/docs/intro", true},
      {"https://x/a\\*b", "https://x/a*b", true},
      {"https://x/a\\*b", "https://x/aXb", false},
      {"https://:sub.example.com/", "https://www.example.com/", true},
      {"https://:sub.example.com/", "https://a.b.example.com/", false},
      {"https://EXAMPLE.com/", "https://example.COM/", true},
      {"https://x/caf\xc3\xa9", "https://x/caf%C3%A9", true},
  });
}

// With no port in the pattern, only the scheme's default port matches, written or not. Both *:*
// and host:* accept any port or none. A wildcard subdomain needs at least one label, and the
// suffix must end the host.
TEST(UrlPattern, PortDefaultsAndWildcards) {
  expect_matches({
      {"https://*/*", "https://a.example/", true},
      {"https://*/*", "https://a.example:443/x?q#f", true},
      {"https://*/*", "https://a.example:8443/", false},
      {"https://*/*", "http://a.example/", false},
      {"https://*:*/*", "https://a.example:8443/deep/path?q=1#top", true},
      {"http://*:*/*", "http://192.168.1.50:5001", true},
      {"http://*/*", "http://192.168.1.50:5001", false},
      {"http://localhost:*/*", "http://localhost/", true},
      {"http://localhost:*/*", "http://localhost:5173/app", true},
      {"http://localhost:*/*", "http://127.0.0.1:5173/app", false},
      {"https://x:8443/", "https://x:8443/", true},
      {"https://x:443/", "https://x/", true},
      {"https://*.example.com/*", "https://a.example.com/p", true},
      {"https://*.example.com/*", "https://example.com/p", false},
      {"https://*.example.com/*", "https://a.example.com.evil.test/p", false},
      {"https://*.example.com/*", "https://evil.test/a.example.com", false},
      {"https://*/*", "file:///etc/passwd", false},
  });
}

// An omitted component becomes *. Components left empty before an explicit later one stay empty.
// Widening turns a bare "/" path and empty search and hash into *, while non-empty ones keep their
// text.
TEST(UrlPattern, WideningMakesEmptyPathQueryAndFragmentWildcards) {
  UrlPatternOptions widen{.widen_empty_path_query_fragment = true};
  struct Case {
    const char* pattern;
    bool widen;
    const char* pathname;
    const char* search;
    const char* hash;
  } cases[] = {
      {"https://*/*", false, "/*", "*", "*"},  {"https://x", false, "*", "*", "*"},
      {"https://x/", false, "/", "*", "*"},    {"https://x/?#", false, "/", "", ""},
      {"https://x/", true, "*", "*", "*"},     {"https://x/?#", true, "*", "*", "*"},
      {"https://x/a?b", true, "/a", "b", "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto pattern = UrlPattern::compile(c.pattern, c.widen ? widen : UrlPatternOptions{});
    ASSERT_TRUE(pattern) << pattern.error();
    EXPECT_EQ(pattern->component_patterns().pathname, c.pathname);
    EXPECT_EQ(pattern->component_patterns().search, c.search);
    EXPECT_EQ(pattern->component_patterns().hash, c.hash);
  }
  auto standard = UrlPattern::compile("https://*/*");
  EXPECT_EQ(standard->component_patterns().port, "");
  EXPECT_EQ(standard->component_patterns().username, "*");
  // The same pattern accepts any path, query and fragment only when widened.
  expect_matches({{"https://x/", "https://x/any/path?q#f", true}}, widen);
  expect_matches({{"https://x/", "https://x/any/path", false}});
}

// Covers a missing scheme, a bare path, non-numeric and out-of-range ports, unbalanced or
// ?-prefixed regex groups, and a repeated group name. Also an unclosed brace, spaces in scheme or
// host, a malformed character class and a stray high byte.
TEST(UrlPattern, CompileFailures) {
  for (const char* bad :
       {"example.com/*", "/just/a/path", "https://x:8a/", "https://x:99999/", "https://x/(",
        "https://x/(a", "https://x/(?:a)", "https://x/:a/:a", "https://x/{a", "ht tp://x/",
        "https://ex ample.com/", "https://x/([a-)", "https://x/\xff"}) {
    SCOPED_TRACE(bad);
    auto pattern = UrlPattern::compile(bad);
    ASSERT_FALSE(pattern);
    EXPECT_NE(pattern.error().find("invalid URL pattern"), std::string::npos) << pattern.error();
  }
}

// Components are ordered scheme, username, password, hostname, port, pathname, search, hash.
// Scheme and host come out lower-cased, and a default port is dropped even when written 0080. An
// empty http path becomes "/", a ? after # stays in the fragment, and mailto keeps its path
// without a leading slash.
TEST(SplitUrl, ComponentsOfAbsoluteUrls) {
  struct Case {
    const char* url;
    UrlComponents expected;
  } cases[] = {
      {"HTTP://Example.COM:80", {"http", "", "", "example.com", "", "/", "", ""}},
      {"https://u:p@[::1]:8443/a?b#c", {"https", "u", "p", "[::1]", "8443", "/a", "b", "c"}},
      {"http://h:0080/x#y?z", {"http", "", "", "h", "", "/x", "", "y?z"}},
      {"file:///etc/passwd", {"file", "", "", "", "", "/etc/passwd", "", ""}},
      {"mailto:a@b.example", {"mailto", "", "", "", "", "a@b.example", "", ""}},
      {"lunvor://localhost/index.html", {"lunvor", "", "", "localhost", "", "/index.html", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto split = split_url(c.url);
    ASSERT_TRUE(split) << split.error();
    EXPECT_EQ(*split, c.expected);
  }
  // Refused: no scheme, an empty scheme, a scheme starting with a digit, a non-numeric or too
  // large port, and an unclosed IPv6 bracket.
  for (const char* bad :
       {"no-scheme", ":x", "1http://x/", "http://x:port/", "http://x:70000/", "http://[::1/"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(split_url(bad));
  }
}
