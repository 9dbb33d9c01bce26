/*
 * Checks the exact JSON text that write_scan_result produces: the empty answer, the key order and
 * compact layout for two games, and which characters in a title get escaped. Every expectation is
 * a literal string, so any change in key order, spacing or escaping fails here.
 */
#include "gamecenter/records.h"

#include <gtest/gtest.h>

namespace lunvor::gamecenter {
namespace {

// The fields are given positionally, and every string except launch_args gets its own value, so
// the expected JSON below can be matched key by key.
DiscoveredGame sample_game() {
  return DiscoveredGame{"T", "s", "steam", "1", "/p", "u", "", "d", "g", "installed", true};
}

TEST(WriteScanResult, EmptyScanIsTheFortyOneByteAnswer) {
  std::string text = write_scan_result(ScanResult{});
  EXPECT_EQ(text, R"({"ok":true,"platform":"macos","games":[]})");
  EXPECT_EQ(text.size(), 41u);
}

TEST(WriteScanResult, WritesEveryFieldInOrderWithoutWhiteSpace) {
  ScanResult result;
  result.games = {sample_game(), sample_game()};
  result.games[1].slug = "s2";
  const std::string one =
      R"({"title":"T","slug":"s","store":"steam","store_app_id":"1","executable_path":"/p",)"
      R"("launch_uri":"u","launch_args":"","description":"d","genre":"g","status":"installed",)"
      R"("is_local_installed":true})";
  std::string two = one;
  // The first quoted "s" token in the text is the slug value, because the keys and the other
  // values are longer strings.
  two.replace(two.find("\"s\""), 3, "\"s2\"");
  EXPECT_EQ(write_scan_result(result),
            R"({"ok":true,"platform":"macos","games":[)" + one + "," + two + "]}");
}

TEST(WriteScanResult, EscapesOnlyQuotesBackslashesAndControls) {
  struct Case {
    std::string title, written;
  } cases[] = {
      {"a\"b\\c\td\x1b", R"("a\"b\\c\td\u001b")"},
      {"\b\f\n\r\x01\x1f", R"("\b\f\n\r\u0001\u001f")"},
      {"a/b \x7f \u00c4\u00df \U0001F3AE", "\"a/b \x7f \u00c4\u00df \U0001F3AE\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    ScanResult result;
    result.games = {sample_game()};
    result.games[0].title = c.title;
    std::string text = write_scan_result(result);
    // The title is found between its key and the following slug key, so the escaped form must end
    // exactly where the slug key begins. In the third row the slash, DEL and multibyte UTF-8 come
    // out unchanged.
    EXPECT_NE(text.find("{\"title\":" + c.written + ",\"slug\""), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace lunvor::gamecenter
