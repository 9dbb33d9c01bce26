// Semantic version texts.

#include "config/semver.h"

#include <gtest/gtest.h>

namespace lunvor::config {
namespace {

// Each text must parse to the expected fields and print back unchanged. A pre-release may hold
// hyphens and a leading 0 alone, build metadata keeps 007 as written, and the largest major is
// UINT64_MAX.
TEST(ParseSemver, AcceptsVersions) {
  struct Case {
    std::string_view text;
    SemVer expected;
  } cases[] = {
      {"2.50.0", {2, 50, 0, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"1.2.3-rc.1", {1, 2, 3, "rc.1", ""}},
      {"1.2.3-0.alpha-beta.10", {1, 2, 3, "0.alpha-beta.10", ""}},
      {"1.2.3+build.007", {1, 2, 3, "", "build.007"}},
      {"1.2.3-x+y", {1, 2, 3, "x", "y"}},
      {"18446744073709551615.0.0", {UINT64_MAX, 0, 0, "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_semver(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, c.expected);
    // to_string must rebuild the exact input, so every case is written in the form the printer
    // produces.
    EXPECT_EQ(to_string(*parsed), c.text);
  }
}

// Each bad text must fail with a message containing the listed fragment. 18446744073709551616 is
// one past UINT64_MAX, and a leading or trailing space fails like any other stray character.
TEST(ParseSemver, RefusesNonVersions) {
  struct Case {
    std::string_view text;
    std::string_view error_part;
  } cases[] = {
      {"", "empty string"},
      {"2", "end of input while parsing minor"},
      {"2.50", "end of input while parsing patch"},
      {"2.50.", "end of input while parsing patch"},
      {"02.50.0", "leading zero in major"},
      {"2.050.0", "leading zero in minor"},
      {"2.50.0.1", "after patch"},
      {" 2.50.0", "unexpected character ' '"},
      {"2.50.0 ", "after patch"},
      {"v2.50.0", "unexpected character 'v'"},
      {"2.x.0", "unexpected character 'x' while parsing minor"},
      {"1.2.3-", "empty identifier segment in pre-release"},
      {"1.2.3-a..b", "empty identifier segment in pre-release"},
      {"1.2.3-01", "leading zero in pre-release"},
      {"1.2.3-a_b", "unexpected character '_' in pre-release"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"18446744073709551616.0.0", "exceeds u64::MAX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_semver(c.text);
    ASSERT_FALSE(parsed.has_value());
    // A substring match leaves the rest of the message free.
    EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
  }
}

}  // namespace
}  // namespace lunvor::config
