// The URL parser against verdicts worked out from the URL Standard's text:
// one table per area (schemes, white space and controls, ports, userinfo,
// file URLs, paths); hosts are in url_host_test.cpp.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>

#include "url/url.h"
#include "url_cases.h"

namespace lunvor::testing {
namespace {

using namespace std::string_view_literals;
using url::HostKind;
using url::parse_url;

const UrlCase kSchemes[] = {
    ok("https://example.com", "https://example.com/"),
    ok("HTTPS://EXAMPLE.COM", "https://example.com/"),
    ok("HtTp://Example.Com/Path", "http://example.com/Path"),
    bad("", kRelative),
    bad("//example.com", kRelative),
    bad("/path", kRelative),
    bad("?q", kRelative),
    bad("#f", kRelative),
    bad("example.com", kRelative),
    bad("example.com/path", kRelative),
    bad("1http://a", kRelative),
    bad("+http://a", kRelative),
    bad(":foo", kRelative),
    bad("ht tp://a", kRelative),
    bad("h_t://a", kRelative),
    bad("127.0.0.1:8080", kRelative),
    bad("[::1]:80", kRelative),
    bad("\xc3\xbc:x", kRelative),
    ok("a+b-c.d:x", "a+b-c.d:x"),
    ok("example.com:8080", "example.com:8080"),
    ok("localhost:3000", "localhost:3000"),
    ok("Example.COM:8080/x", "example.com:8080/x"),
    ok("mailto:user@example.org", "mailto:user@example.org"),
    ok("MAILTO:User@Example.ORG", "mailto:User@Example.ORG"),
    ok("urn:isbn:9780307476463", "urn:isbn:9780307476463"),
    ok("javascript:alert(1)", "javascript:alert(1)"),
    ok("data:text/plain,hello world", "data:text/plain,hello world"),
    ok("about:blank", "about:blank"),
    ok("blob:https://example.com/uuid", "blob:https://example.com/uuid"),
    ok("tel:+1-555", "tel:+1-555"),
    ok("http:example.com", "http://example.com/"),
    ok("http:/example.com", "http://example.com/"),
    ok("http:///example.com", "http://example.com/"),
    ok("http:\\\\example.com\\a", "http://example.com/a"),
    ok("https://////example.com///", "https://example.com///"),
    ok("ws:example.com", "ws://example.com/"),
    ok("ftp://example.com/file", "ftp://example.com/file"),
    bad("http:", kEmptyHost),
    bad("https:", kEmptyHost),
    bad("http:/", kEmptyHost),
    bad("http://", kEmptyHost),
    bad("http:///", kEmptyHost),
    bad("http://?q", kEmptyHost),
    bad("http://#f", kEmptyHost),
    bad("https://\\", kEmptyHost),
    bad("wss://", kEmptyHost),
    bad("ftp:", kEmptyHost),
    ok("foo://", "foo://"),
    ok("foo:/", "foo:/"),
    ok("foo:", "foo:"),
    ok("foo:/bar", "foo:/bar"),
    ok("foo:bar", "foo:bar"),
    ok("foo://host/path?q#f", "foo://host/path?q#f"),
    ok("git://github.com/whatwg/url.git", "git://github.com/whatwg/url.git"),
    ok("ssh://user@example.org", "ssh://user@example.org"),
    ok("web+demo:/.//p", "web+demo:/.//p"),
    ok("web+demo:/..//p", "web+demo:/.//p"),
    ok("HTTP+X://a", "http+x://a"),
};

const UrlCase kWhiteSpaceAndControls[] = {
    ok(" https://example.com ", "https://example.com/"),
    ok("\t\nhttps://example.com\r\n", "https://example.com/"),
    ok("ht\ttp://exa\nmple.com/pa\rth", "http://example.com/path"),
    ok("https://example.com\n:8\t0\r80", "https://example.com:8080/"),
    ok("\x01\x1f https://example.com\x0b\x0c"sv, "https://example.com/"),
    ok("\0https://example.com\0"sv, "https://example.com/"),
    ok("https://example.com/\x7f", "https://example.com/%7F"),
    ok("https://example.com/\x01x", "https://example.com/%01x"),
    ok("https://example.com/\x01", "https://example.com/"),
    ok("https://example.com/a b", "https://example.com/a%20b"),
    ok("https://example.com/?a b", "https://example.com/?a%20b"),
    ok("https://example.com/#a b", "https://example.com/#a%20b"),
    ok("https://example.com/\xe2\x80\x8b", "https://example.com/%E2%80%8B"),
    ok("https://example.com/\xff", "https://example.com/%EF%BF%BD"),
    ok("https://example.com/a\0b"sv, "https://example.com/a%00b"),
    bad("\xc2\xa0https://example.com", kRelative),
    bad("\xef\xbb\xbfhttps://example.com", kRelative),
    bad("   ", kRelative),
    bad("\t\n\r", kRelative),
    bad("https://exa\x01mple.com", kDomainChar),
    bad("https://exa\x7fmple.com", kDomainChar),
    bad("https://exa\0mple.com"sv, kDomainChar),
    bad("https://exa mple.com", kDomainChar),
    bad("https://example.com\xc2\xa0", kDomainChar),
    ok("https://example.com\xe2\x80\x8b", "https://example.com/"),
    ok("https://exa\xc2\xadmple.com", "https://example.com/"),
};

const UrlCase kPorts[] = {
    ok("http://example.com:80/", "http://example.com/"),
    ok("http://example.com:080/", "http://example.com/"),
    ok("http://example.com:0000000000000000000080/", "http://example.com/"),
    ok("http://example.com:8080", "http://example.com:8080/"),
    ok("http://example.com:0", "http://example.com:0/"),
    ok("http://example.com:65535", "http://example.com:65535/"),
    ok("http://example.com:", "http://example.com/"),
    ok("http://example.com:/x", "http://example.com/x"),
    ok("https://example.com:443", "https://example.com/"),
    ok("https://example.com:80", "https://example.com:80/"),
    ok("http://example.com:443", "http://example.com:443/"),
    ok("ws://example.com:80", "ws://example.com/"),
    ok("wss://example.com:443", "wss://example.com/"),
    ok("ftp://example.com:21", "ftp://example.com/"),
    ok("ftp://example.com:22", "ftp://example.com:22/"),
    ok("foo://example.com:80", "foo://example.com:80"),
    ok("foo://h:", "foo://h"),
    ok("http://example.com:80?q", "http://example.com/?q"),
    ok("http://example.com:80#f", "http://example.com/#f"),
    ok("http://example.com:8080\\x", "http://example.com:8080/x"),
    ok("http://[::1]:8080", "http://[::1]:8080/"),
    ok("http://1.2.3.4:0080", "http://1.2.3.4/"),
    bad("http://example.com:65536", kPort),
    bad("http://example.com:70000", kPort),
    bad("http://example.com:99999999999999999999", kPort),
    bad("http://example.com:-1", kPort),
    bad("http://example.com:8a", kPort),
    bad("http://example.com:7z", kPort),
    bad("http://example.com: 80", kPort),
    bad("http://example.com:0x50", kPort),
    bad("http://example.com:+80", kPort),
    bad("http://example.com:65535a", kPort),
    bad("https://example.com:demo", kPort),
    bad("http://example.com:80:80", kPort),
    bad("http://a:b@example.com:x", kPort),
    bad("foo://example.com:x", kPort),
    bad("foo://example.com:80\\x", kPort),
    bad("http://[::1]:65536", kPort),
    bad("http://:80", kEmptyHost),
    bad("http://:", kEmptyHost),
    bad("foo://:80", kEmptyHost),
    bad("file://example.com:80/", kDomainChar),
};

const UrlCase kUserinfo[] = {
    ok("http://user:pass@example.com", "http://user:pass@example.com/"),
    ok("http://user@example.com", "http://user@example.com/"),
    ok("http://:pass@example.com", "http://:pass@example.com/"),
    ok("http://user:@example.com", "http://user@example.com/"),
    ok("http://@example.com", "http://example.com/"),
    ok("http://:@example.com", "http://example.com/"),
    ok("http://a@b@example.com", "http://a%40b@example.com/"),
    ok("http://a:b:c@example.com", "http://a:b%3Ac@example.com/"),
    ok("http://user:pa:ss@host@other/", "http://user:pa%3Ass%40host@other/"),
    ok("http://us er@example.com", "http://us%20er@example.com/"),
    ok("http://\xc3\xbc@example.com", "http://%C3%BC@example.com/"),
    ok("http://user:pa%40ss@example.com", "http://user:pa%40ss@example.com/"),
    ok("http://a;b=c@example.com", "http://a%3Bb%3Dc@example.com/"),
    ok("http://[::1]@example.com", "http://%5B:%3A1%5D@example.com/"),
    ok("http://a/b@c", "http://a/b@c"),
    ok("http://a?b@c", "http://a/?b@c"),
    ok("http://a#b@c", "http://a/#b@c"),
    ok("http://a\\b@c", "http://a/b@c"),
    ok("foo://a\\b@c", "foo://a%5Cb@c"),
    ok("foo://@host", "foo://host"),
    ok("foo://user@host", "foo://user@host"),
    bad("http://user@", kEmptyHost),
    bad("http://user:pass@", kEmptyHost),
    bad("http://user@:80", kEmptyHost),
    bad("http://user@/path", kEmptyHost),
    bad("http://user@?q", kEmptyHost),
    bad("foo://user@", kEmptyHost),
    bad("foo://user@/x", kEmptyHost),
};

const UrlCase kFileUrls[] = {
    ok("file:///etc/hosts", "file:///etc/hosts"),
    ok("file://localhost/etc", "file:///etc"),
    ok("file://LOCALHOST/etc", "file:///etc"),
    ok("file://loc%61lhost/", "file:///"),
    ok("file://host/share", "file://host/share"),
    ok("file://HOST/share", "file://host/share"),
    ok("file:/etc", "file:///etc"),
    ok("file:etc", "file:///etc"),
    ok("file:", "file:///"),
    ok("file://", "file:///"),
    ok("file:///C|/demo", "file:///C:/demo"),
    ok("file:c:/x", "file:///c:/x"),
    ok("file://c:/x", "file:///c:/x"),
    ok("file:///C:/../..", "file:///C:/"),
    ok("file:\\\\host\\x", "file://host/x"),
    ok("file://host?q#f", "file://host/?q#f"),
    ok("FILE:///x", "file:///x"),
    bad("file://exa mple/", kDomainChar),
    bad("file://a:80", kDomainChar),
    bad("file://%C2%AD/", kIdn),
};

const UrlCase kPaths[] = {
    ok("http://a/b/../c", "http://a/c"),
    ok("http://a/b/./c", "http://a/b/c"),
    ok("http://a/b/%2e%2E/c", "http://a/c"),
    ok("http://a/b/.%2e", "http://a/"),
    ok("http://a/b/%2E", "http://a/b/"),
    ok("http://a/..", "http://a/"),
    ok("http://a/../../x", "http://a/x"),
    ok("http://a/b/..?q", "http://a/?q"),
    ok("https://example.com/././foo", "https://example.com/foo"),
    ok("https://EXAMPLE.com/../x", "https://example.com/x"),
    ok("http://a/b?c#d", "http://a/b?c#d"),
    ok("http://a/b?c d#e f", "http://a/b?c%20d#e%20f"),
    ok("http://a/?'", "http://a/?%27"),
    ok("foo://a/?'", "foo://a/?'"),
    ok("http://a/\"<>`{}^", "http://a/%22%3C%3E%60%7B%7D%5E"),
    ok("http://a/?\"<>`{}", "http://a/?%22%3C%3E`{}"),
    ok("http://a/#\"<>`{}", "http://a/#%22%3C%3E%60{}"),
    ok("http://a/#a#b", "http://a/#a#b"),
    ok("http://a/?a?b", "http://a/?a?b"),
    ok("http://a/\xc3\xbc?\xc3\xbc#\xc3\xbc", "http://a/%C3%BC?%C3%BC#%C3%BC"),
    ok("http://a/%zz", "http://a/%zz"),
    ok("https://example/%?%#%", "https://example/%?%#%"),
    ok("http://a/b\\c", "http://a/b/c"),
    ok("foo://a/b\\c", "foo://a/b\\c"),
    ok("http://a?#", "http://a/?#"),
    ok("http://a/#?", "http://a/#?"),
    ok("https://example.com/[]?[]#[]", "https://example.com/[]?[]#[]"),
    ok("https://example.org//", "https://example.org//"),
    ok("http://a/|", "http://a/|"),
    ok("mailto:a b?c d#e f", "mailto:a b?c%20d#e%20f"),
    ok("sc:a ?b", "sc:a%20?b"),
    ok("sc:a #b", "sc:a%20#b"),
    ok("sc:\xc3\xbc", "sc:%C3%BC"),
    ok("sc:a\"b", "sc:a\"b"),
};

TEST(ParseUrl, Schemes) { check_table(kSchemes); }
TEST(ParseUrl, WhiteSpaceAndControlCharacters) { check_table(kWhiteSpaceAndControls); }
TEST(ParseUrl, Ports) { check_table(kPorts); }
TEST(ParseUrl, Userinfo) { check_table(kUserinfo); }
TEST(ParseUrl, FileUrls) { check_table(kFileUrls); }
TEST(ParseUrl, PathsQueriesAndFragments) { check_table(kPaths); }

TEST(ParseUrl, GivesTheRecordFields) {
  Result<url::Url> url = parse_url("HTTPS://us%65r:p@ss@[::1]:8443/a/b?x=1#top");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%65r");
  EXPECT_EQ(url->password, "p%40ss");
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_EQ(url->host_kind, HostKind::Ipv6);
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(url->query, "x=1");
  EXPECT_EQ(url->fragment, "top");
  EXPECT_TRUE(url->is_special());

  const struct {
    std::string_view input;
    HostKind kind;
  } kinds[] = {
      {"http://example.com", HostKind::Domain}, {"http://127.1", HostKind::Ipv4},
      {"foo://Host", HostKind::Opaque},         {"foo:///x", HostKind::Empty},
      {"file:///x", HostKind::Empty},           {"mailto:x", HostKind::None},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.input);
    ASSERT_TRUE(parse_url(k.input).has_value());
    EXPECT_EQ(parse_url(k.input)->host_kind, k.kind);
  }
  EXPECT_FALSE(parse_url("mailto:x")->host.has_value());
  EXPECT_TRUE(parse_url("mailto:x")->opaque_path);
  EXPECT_FALSE(parse_url("http://a:80")->port.has_value());
}

TEST(ParseUrl, RefusesInputOfFourGigabytesWithoutReadingIt) {
  // A reserved, never-touched mapping gives a 4 GiB text without the memory.
  const size_t size = size_t{1} << 32;
  void* block = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  Result<url::Url> url = parse_url(std::string_view(static_cast<const char*>(block), size));
  munmap(block, size);
  ASSERT_FALSE(url.has_value());
  EXPECT_EQ(url.error(), "URLs more than 4 GB are not supported");
}

}  // namespace
}  // namespace lunvor::testing
