#pragma once
// The one posix_spawn setup of os/: the file actions and attributes of one
// start, each step checked, destroyed with the object. Used by spawn.cpp and
// process_run.cpp; not meant for other modules.

#include <spawn.h>
#include <sys/types.h>

#include <string>

namespace lunvor::os::spawn_detail {

/// Whether a program text without a slash is looked up on PATH.
enum class PathSearch { WithoutSlash, Never };

/// Every step returns 0 or the error number of the call that failed.
class SpawnSetup {
 public:
  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup();

  /// Makes the action list and the attributes; first step of every start.
  int init();
  /// Opens the null device on `fd` in the child with `flags`.
  int open_null(int fd, int flags);
  /// Makes `to` a copy of `from` in the child.
  int dup_to(int from, int to);
  /// Closes every descriptor from 3 up in the child (where the C library
  /// offers it; descriptors opened with close-on-exec go in any case).
  int close_above_stderr();
  /// Enters `dir` in the child, after the other actions.
  int change_dir(const std::string& dir);
  /// Starts the child with an empty signal mask and default dispositions.
  int default_signals();

  /// Starts `program`; on success `pid` is the child's process id.
  int spawn(pid_t& pid, const std::string& program, char* const argv[], char* const envp[],
            PathSearch search);

 private:
  posix_spawn_file_actions_t m_actions;
  posix_spawnattr_t m_attr;
  bool m_actions_ok = false;
  bool m_attr_ok = false;
};

}  // namespace lunvor::os::spawn_detail
