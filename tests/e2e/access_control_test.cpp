// Access control end to end: a server page on 127.0.0.1 calls the bridge of
// the real app and gets the app's own command, a refusal for a shell command
// that no permission grants, and the shell's not-found answer for a granted
// command that nothing serves.

#include <gtest/gtest.h>

#include <string>

#include "e2e.h"
#include "test_server.h"

namespace lunvor::e2e {
namespace {

using testing::TestServer;

// Each call's outcome as {value} or {error}, reported once all are answered.
// The refused set_title would rename the window if it ran.
constexpr const char* kCallsPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>calls
<script>
  const answer = (name, args) => window.__LUNVOR__.core.invoke(name, args)
    .then((value) => ({ value }), (error) => ({ error }));
  Promise.all([
    answer('is_notification_permission_granted', {}),
    answer('plugin:window|set_title', { value: 'Renamed by a page' }),
    answer('plugin:window|title', {}),
  ]).then(([own, refused, unserved]) => report('calls', { own, refused, unserved }));
</script>
</body></html>
)HTML";

TEST(AccessControlE2E, LoopbackPageGetsOwnCommandsAndOnlyGrantedShellCommands) {
  TestServer server;
  server.add_page("/", kCallsPage);
  Profile profile;
  auto app = App::start(profile);
  ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
  ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  ASSERT_TRUE(connect_to(*app, server.origin()));
  ASSERT_TRUE(server.wait_for_request("/", kTimeout)) << app->output();

  auto calls = server.wait_for_result("calls", kTimeout);
  ASSERT_TRUE(calls.has_value()) << app->output();
  EXPECT_EQ(*calls, R"({"own":{"value":true},)"
                    R"("refused":{"error":"Command plugin:window|set_title not allowed by ACL"},)"
                    R"("unserved":{"error":"command plugin:window|title not found"}})");

  // The refused call changed nothing: the window keeps its title.
  auto name = run_command({"xdotool", "getwindowname", app->window()});
  EXPECT_EQ(name.out, "Lunvor\n");
  EXPECT_TRUE(app->running()) << app->output();
}

}  // namespace
}  // namespace lunvor::e2e
