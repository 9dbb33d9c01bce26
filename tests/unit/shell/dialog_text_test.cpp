// The text of a page's script dialog: at most a bounded number of
// characters, cut between characters, always valid UTF-8.

#include "shell/dialog_text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace lunvor::shell {
namespace {

// Reserving the full size up front matters because some cases build inputs of millions of bytes.
std::string repeated(const std::string& piece, size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The bound counts characters, not bytes, and the ellipsis is added only when text was cut. Each
// invalid byte becomes U+FFFD and counts as one character. For example, "\xff\xfe" followed by "c"
// with a bound of 2 keeps two replacements and then adds the ellipsis. A bound of 0 yields only
// the ellipsis.
TEST(BoundedDialogText, ShowsAtMostTheBoundThenAnEllipsis) {
  const std::string ellipsis = "\xe2\x80\xa6";
  const std::string replacement = "\xef\xbf\xbd";  // U+FFFD
  struct Case {
    const char* what;
    std::string text;
    size_t max_chars;
    std::string shown;
  } cases[] = {
      {"empty", "", 5, ""},
      {"short", "Hallo", 5, "Hallo"},
      {"one more", "Hallo!", 5, "Hallo" + ellipsis},
      {"two-byte characters", "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f", 3,
       "\xc3\xa4\xc3\xb6\xc3\xbc" + ellipsis},
      {"four-byte characters", repeated("\xf0\x9f\x98\x80", 3), 2,
       repeated("\xf0\x9f\x98\x80", 2) + ellipsis},
      {"mixed widths at the cut", "a\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80z", 4,
       "a\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80" + ellipsis},
      {"invalid byte",
       "a\xff"
       "b",
       5, "a" + replacement + "b"},
      {"invalid bytes count as characters",
       "\xff\xfe"
       "c",
       2, replacement + replacement + ellipsis},
      {"sequence cut off at the end", "ab\xe2\x82", 5, "ab" + replacement},
      {"surrogate encoded", "\xed\xa0\x80", 5, repeated(replacement, 3)},
      {"no room", "x", 0, ellipsis},
      {"eight million characters", std::string(8'000'000, 'a'), kMaxDialogChars,
       std::string(kMaxDialogChars, 'a') + ellipsis},
      {"exactly the bound", repeated("\xc3\xa4", kMaxDialogChars), kMaxDialogChars,
       repeated("\xc3\xa4", kMaxDialogChars)},
      {"one past the bound", repeated("\xc3\xa4", kMaxDialogChars + 1), kMaxDialogChars,
       repeated("\xc3\xa4", kMaxDialogChars) + ellipsis},
      {"two million four-byte characters", repeated("\xf0\x9f\x98\x80", 2'000'000), kMaxDialogChars,
       repeated("\xf0\x9f\x98\x80", kMaxDialogChars) + ellipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shown = bounded_dialog_text(c.text, c.max_chars);
    EXPECT_EQ(shown, c.shown);
    // The output must be valid UTF-8 even when the input is not.
    EXPECT_TRUE(text::is_valid_utf8(shown));
    // The window passes only the first bytes of a long text: the same shows.
    const std::string_view start =
        std::string_view(c.text).substr(0, dialog_text_bytes_needed(c.max_chars));
    // The prefix from dialog_text_bytes_needed must keep enough bytes beyond the bound that the
    // cut is still detected and the ellipsis still appears. It must also keep enough that a
    // character is never split.
    EXPECT_EQ(bounded_dialog_text(start, c.max_chars), c.shown);
  }
}

}  // namespace
}  // namespace lunvor::shell
