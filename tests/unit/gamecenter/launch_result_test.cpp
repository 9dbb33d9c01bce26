/*
 * Checks that write_launch_result writes a LaunchResult as compact JSON with the keys in the fixed
 * order ok, launched, method, target, pid, and that os_error_text joins the system description
 * with the error number.
 */
#include "gamecenter/launch_result.h"

#include <gtest/gtest.h>

#include "os/spawn.h"

namespace lunvor::gamecenter {
namespace {

TEST(WriteLaunchResult, CompactInKeyOrder) {
  struct Case {
    LaunchResult result;
    std::string expected;
  };
  const Case cases[] = {
      {{.method = "executable", .target = "/opt/game/run", .pid = 0u},
       R"({"ok":true,"launched":true,"method":"executable","target":"/opt/game/run","pid":0})"},
      {{.method = "uri_protocol", .target = "steam://rungameid/10", .pid = 4294967295u},
       R"({"ok":true,"launched":true,"method":"uri_protocol","target":"steam://rungameid/10","pid":4294967295})"},
      {{.method = "macos_open_app", .target = "a\"b\\c\td\x1b/\u00fc\x7f", .pid = 7u},
       "{\"ok\":true,\"launched\":true,\"method\":\"macos_open_app\","
       "\"target\":\"a\\\"b\\\\c\\td\\u001b/\u00fc\x7f\",\"pid\":7}"},
      {{.ok = false, .launched = false, .method = "", .target = "", .pid = std::nullopt},
       R"({"ok":false,"launched":false,"method":"","target":"","pid":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(write_launch_result(c.result), c.expected);
  }
}

TEST(OsErrorText, DescriptionAndNumber) {
  // The expected descriptions are the C library's usual messages for ENOENT (2) and EACCES (13).
  EXPECT_EQ(os::os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os::os_error_text(13), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace lunvor::gamecenter
