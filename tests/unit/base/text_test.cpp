/*
 * Tests the lunvor::text helpers. trim and split_white_space use the Unicode White_Space set, not
 * only ASCII blanks. is_valid_utf8 and to_utf8_lossy reject overlong, surrogate, truncated and
 * out-of-range sequences, with the replacement counts given in the table. The ASCII case helpers
 * leave every non-ASCII byte alone, while unicode_lower does full lower casing that depends on
 * context.
 */
#include "base/text.h"

#include <gtest/gtest.h>

using namespace lunvor::text;

TEST(Text, TrimRemovesExactlyWhiteSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r x \r\n", "x"},
      {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000a b\u3000", "a b"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not White_Space
      {"\ufeffx\ufeff", "\ufeffx\ufeff"},  // nor is the byte-order mark
      {"\xff x \xff", "\xff x \xff"},      // invalid bytes stay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim(c.in), c.out);
  }
}

TEST(Text, SplitWhiteSpaceYieldsNoEmptyPieces) {
  auto pieces = split_white_space("\u3000 a\t\tbc \u00a0d ");
  // ASSERT guards the indexing below; leading, trailing and repeated blanks must give no empty
  // pieces.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "a");
  EXPECT_EQ(pieces[1], "bc");
  EXPECT_EQ(pieces[2], "d");
  EXPECT_TRUE(split_white_space(" \n ").empty());
}

TEST(Text, Utf8ValidationAndLossyConversion) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"abc\u00e9\U0001F600", true, "abc\u00e9\U0001F600"},
      {"a\xffz", false, "a\ufffdz"},
      {"\xc0\x80", false, "\ufffd\ufffd"},            // overlong
      {"\xed\xa0\x80", false, "\ufffd\ufffd\ufffd"},  // surrogate
      {"\xe2\x82", false, "\ufffd"},                  // truncated: one replacement
      {"\xf0\x9f\x98", false, "\ufffd"},
      {"\xf4\x90\x80\x80", false, "\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
      {"\ufffd", true, "\ufffd"},
  };
  for (const auto& c : cases) {
    // The trace prints the lossy form because the input itself may be invalid and unreadable in
    // the output.
    SCOPED_TRACE(c.lossy);
    EXPECT_EQ(is_valid_utf8(c.in), c.valid);
    EXPECT_EQ(to_utf8_lossy(c.in), c.lossy);
  }
}

TEST(Text, AsciiCaseFoldingTouchesOnlyAsciiLetters) {
  // Only the ASCII capitals change; the non-ASCII capitals keep their case, and the hyphen is
  // untouched.
  EXPECT_EQ(ascii_lower("ÄBC-Éz"), "Äbc-Éz");
  EXPECT_TRUE(ascii_iequals("Steam://Run", "steam://run"));
  EXPECT_FALSE(ascii_iequals("Ä", "ä"));
  EXPECT_TRUE(ascii_istarts_with("HEROIC://launch", "heroic://"));
  EXPECT_TRUE(ascii_iends_with("Game.APP", ".app"));
}

TEST(Text, UnicodeLowerIsFullLowerCasing) {
  EXPECT_EQ(unicode_lower("ÄÖÜ ABC"), "äöü abc");
  EXPECT_EQ(unicode_lower("ΟΔΟΣ"), "οδος");  // final sigma
  // Lowering can lengthen the text: here one character becomes two.
  EXPECT_EQ(unicode_lower("İ"), "i\u0307");  // root locale: dotted capital I
  EXPECT_EQ(unicode_lower("a\xff"), "a\ufffd");
}
