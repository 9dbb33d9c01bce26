#pragma once
// This process's own children as the kernel knows them, without walking the
// whole process table: the list of each of its threads' children, the
// program a child runs, its memory (resident plus swapped), and a handle that names one
// process for good (a pid file descriptor), so that a signal sent through it
// can never reach a later process that was given the same id.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os/fd.h"

namespace lunvor::os {

/// The live and not yet collected children of this process, whichever of its
/// threads started them (/proc/self/task/*/children), in no set order.
/// Reads one small file per thread. Empty when the kernel gives no such list.
std::vector<pid_t> own_children();

/// The program file that process `pid` runs, with every link resolved (the
/// kernel's /proc/<pid>/exe); a file replaced on disk since the process
/// started keeps its path. Empty when the process is gone, a zombie, or not
/// ours to see. Only a program that executed that very file has it: a
/// process cannot choose what this says by its name or arguments.
std::string executable_of(pid_t pid);

/// The process id of the parent of `pid`, nothing when it is gone or a
/// zombie.
std::optional<pid_t> parent_of(pid_t pid);

/// The memory a process holds, resident plus swapped out (VmRSS + VmSwap),
/// in bytes, read from the start of `status_fd`, an open /proc/<pid>/status
/// (one read). Nothing when it cannot be read or has no VmRSS (a process that
/// has ended, a kernel thread); a status without VmSwap counts no swap.
std::optional<uint64_t> memory_bytes_of_status(int status_fd);

/// One process, named by a pid file descriptor: the descriptor keeps naming
/// the process it was opened for after that process ended, so `signal` never
/// reaches a later process with the same id. Its memory figures are read
/// through a file kept open, one system call a reading.
class ProcessHandle {
 public:
  /// A handle on process `pid` as it is now; invalid when there is none, it
  /// ended while the handle was made, or the kernel has no pid file
  /// descriptors.
  static ProcessHandle open(pid_t pid);

  bool valid() const { return m_pid_fd.valid(); }
  pid_t pid() const { return m_pid; }
  /// True once the process has ended (a zombie included).
  bool ended() const;
  /// Sends `signo` to the process; false when it has ended or cannot be sent.
  bool signal(int signo) const;
  /// Its memory in bytes, resident plus swapped (memory_bytes_of_status),
  /// nothing once it has ended or when the read fails.
  std::optional<uint64_t> memory_bytes() const;

 private:
  pid_t m_pid = 0;
  UniqueFd m_pid_fd;
  UniqueFd m_status_fd;
};

}  // namespace lunvor::os
