#pragma once
// Running a program to completion and collecting what it prints: the way the
// game scanner asks the system's property-list tool to convert a file.

#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"

namespace lunvor::os {

/// What a finished child process left behind.
struct ProcessOutput {
  /// The exit status when the child exited normally; -1 when a signal ended it.
  int exit_status = -1;
  std::string standard_output;
  std::string standard_error;
  /// True when a stream printed more than the output limit; the text beyond
  /// the limit was read and dropped.
  bool output_truncated = false;
  bool error_truncated = false;
};

/// Default limit of the collected text of each stream.
inline constexpr size_t kMaxProcessOutputBytes = 16u * 1024 * 1024;

/// Starts `program` (a path; no shell, no PATH search) with `args` (not
/// counting the program itself), standard input from the null device, the
/// environment and working directory inherited, and no other descriptor of
/// ours. Collects both output streams until the child ends and waits for it,
/// without a time limit. Fails only when the child cannot be started, with
/// "<program>: <system error text>".
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  size_t max_output_bytes = kMaxProcessOutputBytes);

}  // namespace lunvor::os
