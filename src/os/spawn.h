#pragma once
// Starting a program as an independent child process: no shell, the null
// device on all three standard streams, added environment variables and an
// optional working directory. The caller gets the process id at once and never
// waits; a background reaper collects the exit status of that one child, so a
// finished child does not linger in the process table.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "os/error.h"

namespace lunvor::os {

struct SpawnOptions {
  /// Set on top of the inherited environment; an entry replaces an inherited
  /// variable of the same name.
  std::map<std::string, std::string> env;
  /// Directory the child starts in; none keeps the caller's own. A directory
  /// that cannot be entered makes the start fail with the system's error.
  std::optional<std::string> working_dir;
};

/// Starts `program` with `args` (not counting the program itself, which is
/// passed as argv[0]). A program text without a slash is searched for on the
/// caller's PATH. Returns the child's process id, or the start's error text:
/// "nul byte found in provided data" when any text holds a NUL character (then
/// nothing is started), otherwise os_error_text of the failing call. File
/// descriptors above 2 are not passed on; signal dispositions and the signal
/// mask start at their defaults.
Result<pid_t> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                             const SpawnOptions& options = {});

}  // namespace lunvor::os
