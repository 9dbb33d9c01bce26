// The URL parser's hosts against verdicts worked out from the URL Standard's
// text: IPv4 number forms, IPv6 (with embedded IPv4), domains through IDNA,
// and opaque hosts of non-special schemes.

#include <gtest/gtest.h>

#include <string>

#include "url/url.h"
#include "url_cases.h"

namespace lunvor::testing {
namespace {

using namespace std::string_view_literals;
using url::parse_url;

const UrlCase kIpv4Hosts[] = {
    ok("http://127.0.0.1", "http://127.0.0.1/"),
    ok("http://127.1", "http://127.0.0.1/"),
    ok("http://127.0.1", "http://127.0.0.1/"),
    ok("http://2130706433", "http://127.0.0.1/"),
    ok("http://0x7f000001", "http://127.0.0.1/"),
    ok("http://0X7F.0.0.1", "http://127.0.0.1/"),
    ok("http://017700000001", "http://127.0.0.1/"),
    ok("http://0177.0.0.01", "http://127.0.0.1/"),
    ok("http://0300.0250.0.1", "http://192.168.0.1/"),
    ok("http://0x7f.0x0.0x0.0x1", "http://127.0.0.1/"),
    ok("http://0000000000000000000000177.1", "http://127.0.0.1/"),
    ok("http://0x00000000000000000000007f.1", "http://127.0.0.1/"),
    ok("http://0", "http://0.0.0.0/"),
    ok("http://00", "http://0.0.0.0/"),
    ok("http://0x", "http://0.0.0.0/"),
    ok("http://0x.0x.0", "http://0.0.0.0/"),
    ok("http://256", "http://0.0.1.0/"),
    ok("http://255.255.255.255", "http://255.255.255.255/"),
    ok("http://0xffffffff", "http://255.255.255.255/"),
    ok("http://0xFFFFFFFF", "http://255.255.255.255/"),
    ok("http://4294967295", "http://255.255.255.255/"),
    ok("http://037777777777", "http://255.255.255.255/"),
    ok("http://1.2.65535", "http://1.2.255.255/"),
    ok("http://1.16777215", "http://1.255.255.255/"),
    ok("http://1.65536", "http://1.1.0.0/"),
    ok("http://1.0xffffff", "http://1.255.255.255/"),
    ok("http://1.2.3.4.", "http://1.2.3.4/"),
    ok("http://0.0.0.0.", "http://0.0.0.0/"),
    ok("http://1.2.3.0", "http://1.2.3.0/"),
    ok("http://%30", "http://0.0.0.0/"),
    ok("http://%31%32%37.1", "http://127.0.0.1/"),
    ok("http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.1", "http://127.0.0.1/"),
    ok("http://127\xe3\x80\x82"
       "0\xe3\x80\x82"
       "0\xe3\x80\x82"
       "1",
       "http://127.0.0.1/"),
    ok("http://1.2.3.4/a", "http://1.2.3.4/a"),
    ok("http://10.0.0.1:8080", "http://10.0.0.1:8080/"),
    ok("file://127.1/x", "file://127.0.0.1/x"),
    ok("ws://0x7f.1", "ws://127.0.0.1/"),
    // The last label is not a number, so these are domains.
    ok("http://1.2.3.4..", "http://1.2.3.4../"),
    ok("http://0x1g", "http://0x1g/"),
    ok("http://1.2.3.0x1g", "http://1.2.3.0x1g/"),
    ok("http://123.foo", "http://123.foo/"),
    ok("http://foo.123x", "http://foo.123x/"),
    ok("http://1a.2b", "http://1a.2b/"),
    ok("http://1.2.3.4-", "http://1.2.3.4-/"),
    ok("http://0x.0x.g", "http://0x.0x.g/"),
    // Opaque hosts are never numbers.
    ok("foo://1.2.3", "foo://1.2.3"),
    ok("foo://09", "foo://09"),
    ok("foo://0x7f.1", "foo://0x7f.1"),
    bad("http://4294967296", kIpv4),
    bad("http://0x100000000", kIpv4),
    bad("http://040000000000", kIpv4),
    bad("http://99999999999999999999999", kIpv4),
    bad("http://256.0.0.0", kIpv4),
    bad("http://256.0.0.1", kIpv4),
    bad("http://1.2.3.256", kIpv4),
    bad("http://0.0.0.256", kIpv4),
    bad("http://255.255.4000.1", kIpv4),
    bad("http://1.2.65536", kIpv4),
    bad("http://1.16777216", kIpv4),
    bad("http://1.0x100.1", kIpv4),
    bad("http://0x7f.0.0.0x100", kIpv4),
    bad("http://0x00000000000000000000017f.1", kIpv4),
    bad("http://1.2.3.4.5", kIpv4),
    bad("http://1.2.3.4.5.", kIpv4),
    bad("http://1.2.3.4.5/", kIpv4),
    bad("http://a.b.c.d.e.0x1", kIpv4),
    bad("http://.1.2.3.4", kIpv4),
    bad("http://1..2", kIpv4),
    bad("http://09", kIpv4),
    bad("http://08.1", kIpv4),
    bad("http://1.2.3.09", kIpv4),
    bad("http://1.2.3.08", kIpv4),
    bad("http://foo.09", kIpv4),
    bad("http://foo.0x4", kIpv4),
    bad("http://foo.123", kIpv4),
    bad("http://test.42", kIpv4),
    bad("http://0x1g.1", kIpv4),
    bad("http://example.255", kIpv4),
    bad("http://1.2.3.4.0x", kIpv4),
    bad("file://1.2.3.4.5/", kIpv4),
};

const UrlCase kIpv6Hosts[] = {
    ok("http://[::1]", "http://[::1]/"),
    ok("http://[0:0:0:0:0:0:0:1]", "http://[::1]/"),
    ok("http://[0:0::1]", "http://[::1]/"),
    ok("http://[::]", "http://[::]/"),
    ok("http://[0::0:0]", "http://[::]/"),
    ok("http://[0:0:0:0:0:0:0:0]", "http://[::]/"),
    ok("http://[1::]", "http://[1::]/"),
    ok("http://[1:0::]", "http://[1::]/"),
    ok("http://[ffff::]", "http://[ffff::]/"),
    ok("http://[1:2:3:4:5:6:7:8]", "http://[1:2:3:4:5:6:7:8]/"),
    ok("http://[2001:DB8::1]", "http://[2001:db8::1]/"),
    ok("http://[2001:0db8:0000:0000:0000:0000:0000:0001]", "http://[2001:db8::1]/"),
    ok("http://[0:f:0:0:f:f:0:0]", "http://[0:f::f:f:0:0]/"),
    ok("http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]/"),
    ok("http://[1:0:2:3:4:5:6:7]", "http://[1:0:2:3:4:5:6:7]/"),
    ok("http://[1:2::3:4]", "http://[1:2::3:4]/"),
    ok("http://[1:2:3:4:5:6:7::]", "http://[1:2:3:4:5:6:7:0]/"),
    ok("http://[::2:3:4:5:6:7:8]", "http://[0:2:3:4:5:6:7:8]/"),
    ok("http://[::ffff:0:0]", "http://[::ffff:0:0]/"),
    ok("http://[00ff:0FF0::000F]", "http://[ff:ff0::f]/"),
    ok("http://[::ffff:192.168.0.1]", "http://[::ffff:c0a8:1]/"),
    ok("http://[::127.0.0.1]", "http://[::7f00:1]/"),
    ok("http://[::1.2.3.4]", "http://[::102:304]/"),
    ok("http://[1:2:3:4:5:6:1.2.3.4]", "http://[1:2:3:4:5:6:102:304]/"),
    ok("http://[::0.0.0.0]", "http://[::]/"),
    ok("http://[::255.255.255.255]", "http://[::ffff:ffff]/"),
    ok("http://[::1]:80", "http://[::1]/"),
    ok("http://[::1]/path", "http://[::1]/path"),
    ok("foo://[::1]", "foo://[::1]"),
    ok("foo://[::1]:5/x", "foo://[::1]:5/x"),
    ok("file://[::1]/x", "file://[::1]/x"),
    bad("http://[::1", kIpv6),
    bad("http://[::1%5D", kIpv6),
    bad("http://[::1]x", kIpv6),
    bad("http://[]", kIpv6),
    bad("http://[", kIpv6),
    bad("http://[:1]", kIpv6),
    bad("http://[:]", kIpv6),
    bad("http://[1:]", kIpv6),
    bad("http://[1::1::1]", kIpv6),
    bad("http://[:::]", kIpv6),
    bad("http://[1:2:3:4:5:6:7:8:9]", kIpv6),
    bad("http://[1:2:3:4:5:6:7:8::]", kIpv6),
    bad("http://[::1:2:3:4:5:6:7:8]", kIpv6),
    bad("http://[1:2:3]", kIpv6),
    bad("http://[1:2:3:]", kIpv6),
    bad("http://[1:2:3!:4]", kIpv6),
    bad("http://[12345::1]", kIpv6),
    bad("http://[www.example.com]", kIpv6),
    bad("http://[0:0::%31]", kIpv6),
    bad("http://[::1 ]", kIpv6),
    bad("http://[1:2:3:4:5:6:7:1.2.3.4]", kIpv6),
    bad("http://[::1.2.3]", kIpv6),
    bad("http://[::1.2.3.]", kIpv6),
    bad("http://[::1.2.3.4.5]", kIpv6),
    bad("http://[::1.2.3.256]", kIpv6),
    bad("http://[::01.2.3.4]", kIpv6),
    bad("http://[::.1.2.3]", kIpv6),
    bad("http://[ffff::.0.0.1]", kIpv6),
    bad("http://[ffff::127.0.xyz.1]", kIpv6),
    bad("http://[ffff::127.0xyz]", kIpv6),
    bad("http://[ffff::127.00.0.1]", kIpv6),
    bad("http://[ffff::127.0.0.1.2]", kIpv6),
    bad("http://[ffff::127.0.0.4000]", kIpv6),
    bad("http://[ffff::127.0.0]", kIpv6),
    bad("http://[::1.2.3.4:5]", kIpv6),
    bad("foo://[::1", kIpv6),
    bad("foo://[x]", kIpv6),
    bad("file://[::1/", kIpv6),
    bad("http://x[::1]", kDomainChar),
};

const UrlCase kDomains[] = {
    ok("http://EXAMPLE.COM", "http://example.com/"),
    ok("http://example.com.", "http://example.com./"),
    ok("http://example..com", "http://example..com/"),
    ok("http://.", "http://./"),
    ok("http://-example-.com", "http://-example-.com/"),
    ok("http://ab--cd.com", "http://ab--cd.com/"),
    ok("http://a_b.com", "http://a_b.com/"),
    ok("http://localhost", "http://localhost/"),
    ok("http://LOCALHOST:3000", "http://localhost:3000/"),
    ok("http://a.b.c.d.e.f.g", "http://a.b.c.d.e.f.g/"),
    ok("http://a!$&'()*+,;=b.com", "http://a!$&'()*+,;=b.com/"),
    ok("http://a\"b{c}`d~e.com", "http://a\"b{c}`d~e.com/"),
    ok("http://%41.com", "http://a.com/"),
    ok("http://b%C3%BCcher.de", "http://xn--bcher-kva.de/"),
    ok("http://b\xc3\xbc"
       "cher.de",
       "http://xn--bcher-kva.de/"),
    ok("http://B\xc3\x9c"
       "CHER.DE",
       "http://xn--bcher-kva.de/"),
    ok("http://fa\xc3\x9f.de", "http://xn--fa-hia.de/"),
    ok("http://\xe2\x98\x95.example", "http://xn--53h.example/"),
    ok("http://xn--53h.example", "http://xn--53h.example/"),
    ok("http://XN--53H.example", "http://xn--53h.example/"),
    ok("http://xn--bcher-kva.de", "http://xn--bcher-kva.de/"),
    ok("http://m\xc3\xbcnchen.de", "http://xn--mnchen-3ya.de/"),
    ok("http://\xce\x95\xce\x9b\xce\x9b\xce\x97\xce\x9d\xce\x99\xce\x9a\xce\x86.gr",
       "http://xn--hxargifdar.gr/"),
    ok("http://\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.rf", "http://xn--e1afmkfd.rf/"),
    ok("http://\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.jp", "http://xn--wgv71a119e.jp/"),
    ok("http://\xd8\xa8\xd9\x8a.com", "http://xn--ngb2e.com/"),
    ok("http://\xd7\x90\xd7\x91.com", "http://xn--4dbc.com/"),
    ok("http://-\xc3\xbc.com", "http://xn----eha.com/"),
    ok("http://\xef\xbc\xa5\xef\xbc\xb8.com", "http://ex.com/"),
    ok("http://\xe2\x85\xa3.com", "http://iv.com/"),
    ok("http://\xc3\xbc.", "http://xn--tda./"),
    ok("http://\xc3\xbc..com", "http://xn--tda..com/"),
    ok("http://%C3%BC.de", "http://xn--tda.de/"),
    ok("https://exa\xc2\xadmple.com", "https://example.com/"),
    bad("http://xn--a.example", kIdn),
    bad("http://xn--", kIdn),
    bad("http://xn--ls8h.xn--", kIdn),
    bad("http://a\xe2\x80\x8d"
        "b.com",
        kIdn),
    bad("http://a\xe2\x80\x8c"
        "b.com",
        kIdn),
    bad("http://a\xd8\xa8.com", kIdn),
    bad("http://\xd8\xa8"
        "a.com",
        kIdn),
    bad("http://1\xd7\x90.com", kIdn),
    bad("http://\xcc\x80"
        "a.com",
        kIdn),
    bad("http://\xc2\xad", kIdn),
    bad("http://%C2%AD", kIdn),
    bad("http://%ff", kIdn),
    bad("http://%C3", kIdn),
    bad("http://\xef\xbf\xbd.com", kIdn),
    bad("http://\xff.com", kIdn),
    bad("http://a%2Fb.com", kDomainChar),
    bad("http://a%25b.com", kDomainChar),
    bad("http://a%00b.com", kDomainChar),
    bad("http://a%20b", kDomainChar),
    bad("http://exa%23mple.org", kDomainChar),
    bad("http://a%", kDomainChar),
    bad("http://a<b", kDomainChar),
    bad("http://a>b", kDomainChar),
    bad("http://a^b", kDomainChar),
    bad("http://a|b", kDomainChar),
    bad("http://a[b", kDomainChar),
    bad("http://a]b", kDomainChar),
    bad("http://a%3Ab", kDomainChar),
    bad("http://a%40b", kDomainChar),
    bad("http://ex\xef\xbc\x85"
        "ample",
        kDomainChar),
    bad("http://a\xef\xbc\x8f"
        "b",
        kDomainChar),
    bad("http://\xc3\xbc%20.com", kDomainChar),
};

const UrlCase kOpaqueHosts[] = {
    ok("foo://EXAMPLE.COM", "foo://EXAMPLE.COM"),
    ok("foo://ex%41mple", "foo://ex%41mple"),
    ok("foo://example%2Ecom", "foo://example%2Ecom"),
    ok("foo://fa\xc3\x9f.example", "foo://fa%C3%9F.example"),
    ok("foo://a%b", "foo://a%b"),
    ok("foo://a\x01"
       "b",
       "foo://a%01b"),
    ok("foo://a\x7f"
       "b",
       "foo://a%7Fb"),
    ok("foo://!$&'()*+,;=~", "foo://!$&'()*+,;=~"),
    ok("foo://?q", "foo://?q"),
    ok("foo://#f", "foo://#f"),
    ok("foo:///path", "foo:///path"),
    ok("foo://h/p\\q", "foo://h/p\\q"),
    bad("foo://a b", kDomainChar),
    bad("foo://a<b", kDomainChar),
    bad("foo://a>b", kDomainChar),
    bad("foo://a^b", kDomainChar),
    bad("foo://a|b", kDomainChar),
    bad("foo://a\\b", kDomainChar),
    bad("foo://exa[mple.org", kDomainChar),
    bad("foo://a]b", kDomainChar),
    bad("foo://a\0b"sv, kDomainChar),
};

TEST(ParseUrl, Ipv4Hosts) { check_table(kIpv4Hosts); }
TEST(ParseUrl, Ipv6Hosts) { check_table(kIpv6Hosts); }
TEST(ParseUrl, DomainsAndInternationalNames) { check_table(kDomains); }
TEST(ParseUrl, OpaqueHosts) { check_table(kOpaqueHosts); }

TEST(ParseUrl, DnsLengthAndHyphenRulesDoNotApply) {
  const std::string long_label(70, 'a');
  const std::string long_domain =
      long_label + '.' + long_label + '.' + long_label + '.' + long_label + ".com";
  const std::string inputs[] = {
      "http://" + long_label,
      "http://" + long_domain,
      "http://\xc3\xbc" + long_label + ".com",
      "http://\xc3\xbc." + long_domain,
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    ASSERT_TRUE(parse_url(input).has_value());
  }
  EXPECT_EQ(parse_url("http://\xc3\xbc" + long_label)->host, "xn--" + long_label + "-tgh");
}

}  // namespace
}  // namespace lunvor::testing
