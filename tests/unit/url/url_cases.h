#pragma once
// Table rows for the URL parser tests: an input and either the URL's
// serialisation or the failure description that the URL Standard's basic URL
// parser (no base) leads to.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "url/url.h"

namespace lunvor::testing {

struct UrlCase {
  std::string_view input;
  std::string_view expected;  // href when valid, else the failure description
  bool valid;
};

constexpr UrlCase ok(std::string_view input, std::string_view href) { return {input, href, true}; }
constexpr UrlCase bad(std::string_view input, std::string_view error) {
  return {input, error, false};
}

inline constexpr std::string_view kRelative = "relative URL without a base";
inline constexpr std::string_view kEmptyHost = "empty host";
inline constexpr std::string_view kPort = "invalid port number";
inline constexpr std::string_view kIpv4 = "invalid IPv4 address";
inline constexpr std::string_view kIpv6 = "invalid IPv6 address";
inline constexpr std::string_view kDomainChar = "invalid domain character";
inline constexpr std::string_view kIdn = "invalid international domain name";

/// The input with control bytes and DEL written as \xNN, for failure traces.
inline std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

/// Parses each row and checks its serialisation (and that re-parsing it gives
/// the same one) or its failure description.
inline void check_table(std::span<const UrlCase> cases) {
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(printable(c.input));
    Result<url::Url> url = url::parse_url(c.input);
    if (c.valid) {
      ASSERT_TRUE(url.has_value()) << url.error();
      EXPECT_EQ(url->href(), c.expected);
      // Parsing the serialisation again gives the same URL.
      Result<url::Url> again = url::parse_url(url->href());
      ASSERT_TRUE(again.has_value()) << again.error();
      EXPECT_EQ(again->href(), url->href());
    } else {
      ASSERT_FALSE(url.has_value()) << url->href();
      EXPECT_EQ(url.error(), c.expected);
    }
  }
}

}  // namespace lunvor::testing
