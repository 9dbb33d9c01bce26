#include "os/process_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/error.h"
#include "os/fd.h"
#include "os/spawn_setup.h"

extern char** environ;

namespace lunvor::os {

namespace {

/// Both ends of a pipe, closed when dropped.
struct Pipe {
  UniqueFd end[2];
  /// Opens the pipe, both ends close-on-exec; false with errno set on failure.
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    end[0].reset(fds[0]);
    end[1].reset(fds[1]);
    return true;
  }
};

/// Reads what is ready on `fd` into `out`, dropping what exceeds `limit`.
/// Returns false at end of stream or on a read error.
bool drain(int fd, std::string& out, size_t limit, bool& truncated) {
  char buffer[65536];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  size_t room = out.size() < limit ? limit - out.size() : 0;
  size_t keep = std::min(room, static_cast<size_t>(n));
  out.append(buffer, keep);
  if (keep < static_cast<size_t>(n)) truncated = true;
  return true;
}

}  // namespace

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  size_t max_output_bytes) {
  Pipe out_pipe, err_pipe;
  if (!out_pipe.open() || !err_pipe.open()) return fail(program + ": " + errno_text(errno));

  spawn_detail::SpawnSetup setup;
  int rc = setup.init();
  if (rc == 0) rc = setup.open_null(0, O_RDONLY);
  if (rc == 0) rc = setup.dup_to(out_pipe.end[1].get(), 1);
  if (rc == 0) rc = setup.dup_to(err_pipe.end[1].get(), 2);
  // Descriptors opened elsewhere without close-on-exec stay with us.
  if (rc == 0) rc = setup.close_above_stderr();
  if (rc != 0) return fail(program + ": " + errno_text(rc));

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = setup.spawn(pid, program, argv.data(), environ, spawn_detail::PathSearch::Never);
  if (rc != 0) return fail(program + ": " + errno_text(rc));

  out_pipe.end[1].reset();
  err_pipe.end[1].reset();

  // Both streams are read side by side, so a child that fills one pipe while
  // we wait on the other cannot stall.
  ProcessOutput result;
  struct pollfd fds[2] = {{out_pipe.end[0].get(), POLLIN, 0}, {err_pipe.end[0].get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.standard_output, &result.standard_error};
  bool* cut[2] = {&result.output_truncated, &result.error_truncated};
  int open_streams = 2;
  while (open_streams > 0) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!drain(fds[i].fd, *sinks[i], max_output_bytes, *cut[i])) {
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace lunvor::os
