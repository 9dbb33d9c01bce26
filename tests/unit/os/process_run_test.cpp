/*
 * Runs /bin/sh scripts through run_process and checks what it collects. That covers both output
 * streams, the exit status (-1 when a signal kills the child), a byte cap with per-stream
 * truncation flags, and the error text for a program that cannot start.
 */
#include "os/process_run.h"

#include <gtest/gtest.h>

namespace lunvor::os {
namespace {

TEST(RunProcess, CollectsBothStreamsAndTheExitStatus) {
  struct Case {
    std::string script;
    int status;
    std::string out, err;
  } cases[] = {
      {"printf 'out'; printf 'err' >&2; exit 3", 3, "out", "err"},
      {"cat; echo done", 0, "done\n", ""},  // standard input is the null device
      {"kill -KILL $$", -1, "", ""},
      // More than a pipe holds on both streams at once.
      {"head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2", 0, std::string(300000, '\0'),
       std::string(300000, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto run = run_process("/bin/sh", {"-c", c.script});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->exit_status, c.status);
    EXPECT_EQ(run->standard_output, c.out);
    EXPECT_EQ(run->standard_error, c.err);
    EXPECT_FALSE(run->output_truncated);
  }
}

TEST(RunProcess, CapsCollectedOutput) {
  // The third argument caps collected output at 1000 bytes. Only standard output exceeds it.
  auto run = run_process("/bin/sh", {"-c", "head -c 100000 /dev/zero"}, 1000);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->exit_status, 0);
  EXPECT_EQ(run->standard_output.size(), 1000u);
  EXPECT_TRUE(run->output_truncated);
  EXPECT_FALSE(run->error_truncated);
}

TEST(RunProcess, ProgramThatCannotStart) {
  auto run = run_process("/nonexistent/tool", {});
  ASSERT_FALSE(run.has_value());
  // The error is the program path, ": ", and the system's text for the failure.
  EXPECT_EQ(run.error(), "/nonexistent/tool: No such file or directory");
}

}  // namespace
}  // namespace lunvor::os
