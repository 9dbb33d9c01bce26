/*
 * Table-driven checks that Glob::compile accepts shell-style patterns and that matches compares
 * the whole text, case-sensitively. A * matches any run, including slashes and the empty text, and
 * ? matches exactly one character. Bracket classes take ranges and ! negation, and a bracket right
 * after the opening one is literal. A second test lists patterns that compile must refuse.
 */
#include "base/glob.h"

#include <gtest/gtest.h>

using lunvor::base::Glob;

TEST(Glob, MatchesLabels) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "", false},
      {"*", "", true},
      {"*", "anything", true},
      {"main-*", "main-1", true},
      {"main-*", "main", false},
      {"*-view", "a-b-view", true},
      {"m?in", "main", true},
      {"m?in", "m\xc3\xa4in", true},
      {"m?in", "min", false},
      {"w[0-9]", "w7", true},
      {"w[0-9]", "wx", false},
      {"w[!0-9]", "wx", true},
      {"w[!0-9]", "w7", false},
      {"[*]x", "*x", true},
      {"[*]x", "ax", false},
      {"[]]", "]", true},
      {"a**b", "a/x/b", true},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b", "xxaxxbxxc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.text);
    auto glob = Glob::compile(c.pattern);
    // ASSERT stops the case on a compile failure and prints its error, so matches is never called
    // on an empty result.
    ASSERT_TRUE(glob) << glob.error();
    EXPECT_EQ(glob->matches(c.text), c.matches);
  }
}

TEST(Glob, CompileFailures) {
  for (const char* bad : {"[abc", "w[!", "[z-a]", "\xff"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Glob::compile(bad));
  }
}
