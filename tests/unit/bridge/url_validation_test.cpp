// validate_http_url: the trimmed text comes back unchanged, or one of the
// three error texts.

#include "bridge/url_validation.h"

#include <gtest/gtest.h>

namespace lunvor {
namespace {

using namespace std::string_view_literals;

// expected is the returned text when valid is true, and the exact error text otherwise.
struct Case {
  std::string_view input;
  std::string_view expected;  // the returned text, or the error
  bool valid;
};

// accepts and refuses keep the table short and always set valid to match the kind of expectation.
constexpr Case accepts(std::string_view input, std::string_view returned) {
  return {input, returned, true};
}
constexpr Case refuses(std::string_view input, std::string_view error) {
  return {input, error, false};
}

// The cases show that trimming removes only White_Space, that schemes match without regard to
// case, and that the returned text keeps the input's spelling, case and inner characters. A text
// without a scheme, such as host:port, has its host read as the scheme and reported in lower case,
// as in localhost:3000 giving scheme localhost. Text that is empty or only blank counts as a
// relative URL.
const Case kCases[] = {
    // Unicode White_Space at either end goes; the rest comes back as written.
    accepts("  https://example.com/a  ", "https://example.com/a"),
    accepts("\thttps://example.com\n", "https://example.com"),
    accepts("\r\n\x0b\x0c https://example.com \xc2\x85", "https://example.com"),
    accepts("\xc2\xa0https://example.com\xe2\x80\xa8", "https://example.com"),
    accepts("\xe3\x80\x80https://example.com\xe2\x80\x8a\xe2\x80\xaf\xe2\x81\x9f",
            "https://example.com"),
    accepts("\xe1\x9a\x80https://example.com\xe2\x80\xa9", "https://example.com"),
    accepts("HTTPS://EXAMPLE.COM", "HTTPS://EXAMPLE.COM"),
    accepts("https://example.com", "https://example.com"),
    accepts("https://example.com/", "https://example.com/"),
    accepts("https://example.com/path?q=1#frag", "https://example.com/path?q=1#frag"),
    accepts("https://example.com:443", "https://example.com:443"),
    accepts("https://b%C3%BCcher.de/%7e", "https://b%C3%BCcher.de/%7e"),
    accepts("http://localhost:8080", "http://localhost:8080"),
    accepts("http://192.168.1.10:8080", "http://192.168.1.10:8080"),
    accepts("https://[::1]:8443", "https://[::1]:8443"),
    accepts("http://b\xc3\xbc"
            "cher.de",
            "http://b\xc3\xbc"
            "cher.de"),
    accepts("http:example.com", "http:example.com"),
    accepts("https://user:pw@example.com", "https://user:pw@example.com"),
    // The parser drops line breaks and tabs inside; the returned text keeps them.
    accepts("https://exa\nmple.com/", "https://exa\nmple.com/"),
    accepts("https://example.com/a\tb", "https://example.com/a\tb"),
    // C0 controls at the ends are not White_Space; the parser strips them.
    accepts("\x01https://example.com\x1f", "\x01https://example.com\x1f"),
    // U+200B inside the host is ignored by IDNA, so it passes and stays.
    accepts("https://example.com\xe2\x80\x8b", "https://example.com\xe2\x80\x8b"),
    refuses("", "Invalid URL: relative URL without a base"),
    refuses("   ", "Invalid URL: relative URL without a base"),
    refuses("\t\n\r\xc2\xa0\xe3\x80\x80", "Invalid URL: relative URL without a base"),
    refuses("example.com", "Invalid URL: relative URL without a base"),
    refuses("/relative/path", "Invalid URL: relative URL without a base"),
    refuses("//example.com", "Invalid URL: relative URL without a base"),
    refuses("192.168.1.10:8080", "Invalid URL: relative URL without a base"),
    refuses("\xe2\x80\x8bhttps://example.com", "Invalid URL: relative URL without a base"),
    refuses("\xef\xbb\xbfhttps://example.com", "Invalid URL: relative URL without a base"),
    refuses("http://", "Invalid URL: empty host"),
    refuses("https://", "Invalid URL: empty host"),
    refuses("https://:443", "Invalid URL: empty host"),
    refuses("https://user:pass@", "Invalid URL: empty host"),
    refuses("https://example.com:65536", "Invalid URL: invalid port number"),
    refuses("https://example.com:99999", "Invalid URL: invalid port number"),
    refuses("https://example.com:port", "Invalid URL: invalid port number"),
    refuses("http://256.1.1.1", "Invalid URL: invalid IPv4 address"),
    refuses("http://1.2.3.4.5", "Invalid URL: invalid IPv4 address"),
    refuses("http://[::1", "Invalid URL: invalid IPv6 address"),
    refuses("http://[1:2:3]", "Invalid URL: invalid IPv6 address"),
    refuses("http://exa mple.com", "Invalid URL: invalid domain character"),
    refuses("http://exa%23mple.com", "Invalid URL: invalid domain character"),
    refuses("http://xn--a.com", "Invalid URL: invalid international domain name"),
    refuses("http://a\xe2\x80\x8d"
            "b.com",
            "Invalid URL: invalid international domain name"),
    refuses("ftp://example.com", "Unsupported URL scheme: ftp"),
    refuses("FILE:///etc/passwd", "Unsupported URL scheme: file"),
    refuses("mailto:someone@example.com", "Unsupported URL scheme: mailto"),
    refuses("javascript:alert(1)", "Unsupported URL scheme: javascript"),
    refuses("ws://example.com", "Unsupported URL scheme: ws"),
    refuses("WSS://example.com", "Unsupported URL scheme: wss"),
    refuses("data:text/html,hi", "Unsupported URL scheme: data"),
    refuses("Example.COM:8080", "Unsupported URL scheme: example.com"),
    refuses("localhost:3000", "Unsupported URL scheme: localhost"),
    refuses("  Home-Server.local:8443/x  ", "Unsupported URL scheme: home-server.local"),
};

TEST(ValidateHttpUrl, TrimsAndChecksSchemeAndHost) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    // Each input is checked on its own; the trace prints the input so a failing entry of the table
    // can be found.
    Result<std::string> result = validate_http_url(c.input);
    if (c.valid) {
      // On a valid case the assertion prints the error text if validation refused it.
      ASSERT_TRUE(result.has_value()) << result.error();
      // The returned text must equal the trimmed input exactly, not a normalized form of the URL.
      EXPECT_EQ(*result, c.expected);
    } else {
      // The streamed value is only evaluated when the assertion fails, that is, when result does
      // hold a value.
      ASSERT_FALSE(result.has_value()) << *result;
      // Error texts are compared exactly, so any change of wording in validate_http_url changes
      // what this test expects.
      EXPECT_EQ(result.error(), c.expected);
    }
  }
}

}  // namespace
}  // namespace lunvor
