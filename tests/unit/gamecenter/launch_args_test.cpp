#include "gamecenter/launch_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lunvor::gamecenter {
namespace {

using Args = std::vector<std::string>;

TEST(SplitLaunchArgs, WalksQuotesAndWhiteSpace) {
  struct Case {
    std::string text;
    Args expected;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\n\r\v\f ", {}},
      {"a b   c", {"a", "b", "c"}},
      {"  lead trail  ", {"lead", "trail"}},
      // Unicode White_Space separates: U+3000, U+00A0, U+2003, U+0085, U+2028.
      {"a\u3000b\u00a0c\u2003d\u0085e\u2028f", {"a", "b", "c", "d", "e", "f"}},
      // U+200B and U+FEFF are not White_Space.
      {"a\u200bb \ufeffc", {"a\u200bb", "\ufeffc"}},
      // Empty quotes on their own yield no argument, touching pieces join.
      {"\"\"", {}},
      {"'' \"\"  ''", {}},
      {"a\"\"b", {"ab"}},
      {"pre\"mid dle\"post", {"premid dlepost"}},
      {"a\"b\"'c'd", {"abcd"}},
      {"-x='1  2' y", {"-x=1  2", "y"}},
      // Inside one kind of quote the other kind and white space are ordinary.
      {"'say \"hi\"' \"it's\"", {"say \"hi\"", "it's"}},
      {"\"tab\there\"", {"tab\there"}},
      // An unterminated quote runs to the end of the text.
      {"run \"rest  of it", {"run", "rest  of it"}},
      {"'", {}},
      // No escapes: a backslash is an ordinary character.
      {"C:\\Games\\x.exe -w", {"C:\\Games\\x.exe", "-w"}},
      {"a\\ b", {"a\\", "b"}},
      {"\"a\\\"b\"", {"a\\b"}},
      // Typographic quotation marks are ordinary characters.
      {"\u201cmy game\u201d x", {"\u201cmy", "game\u201d", "x"}},
      // Bytes that are not UTF-8 pass through unchanged.
      {"\xff x\xc3", {"\xff", "x\xc3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_launch_args(c.text), c.expected);
  }
}

}  // namespace
}  // namespace lunvor::gamecenter
