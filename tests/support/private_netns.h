#pragma once
// Runs test code that could send on a network (a Wake-on-LAN broadcast) inside
// a network namespace of its own, so nothing ever leaves this machine's test:
// a forked child enters a new namespace, brings up loopback and, when asked,
// one broadcast-capable link (a dummy interface, else a veth pair whose both
// ends stay inside) with 10.77.0.1/24 and a route for 255.255.255.255.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lunvor::testing {

struct NetnsOutcome {
  int exit_code = -1;  // the body's return value
  std::string output;  // what the body wrote into its text
};

namespace detail {

inline ino_t net_namespace_inode() {
  struct stat st {};
  if (::stat("/proc/self/ns/net", &st) != 0) return 0;
  return st.st_ino;
}

inline bool write_file(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

/// Enters a new network namespace; without the right to do so directly, a new
/// user namespace in which this user is root makes it possible.
inline bool enter_new_net_namespace() {
  if (::unshare(CLONE_NEWNET) == 0) return true;
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  write_file("/proc/self/setgroups", "deny");
  return write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

constexpr int kSetupFailed = 250;

}  // namespace detail

/// True when the tests run in continuous integration (CI=true), where a test
/// that cannot make its private network namespace fails instead of skipping,
/// so a missing capability shows rather than passing unseen.
inline bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci && (std::string_view(ci) == "true" || std::string_view(ci) == "1");
}

/// Runs `body` in a forked child inside a fresh network namespace. Fails with
/// a reason (the caller ends its test with LUNVOR_NEED_NETNS) when no
/// namespace can be made; the body never runs outside one.
inline Result<NetnsOutcome> run_in_private_netns(const std::function<int(std::string&)>& body,
                                                 bool broadcast_link) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return fail("pipe failed");
  ino_t outer = detail::net_namespace_inode();
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return fail("fork failed");
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string text;
    int code = detail::kSetupFailed;
    if (!detail::enter_new_net_namespace()) {
      text = "cannot create a network namespace here";
    } else if (outer == 0 || detail::net_namespace_inode() == outer) {
      text = "the new network namespace cannot be told apart from the outer one";
    } else {
      const char* setup =
          "exec >/dev/null 2>&1; ip link set lo up || exit 1; "
          "[ -z \"$LUNVOR_LINK\" ] && exit 0; "
          "{ ip link add lunvor0 type dummy || "
          "  { ip link add lunvor0 type veth peer name lunvor1 && ip link set lunvor1 up; }; } "
          "|| exit 1; "
          "ip addr add 10.77.0.1/24 broadcast 10.77.0.255 dev lunvor0 && ip link set lunvor0 up "
          "&& ip route add 255.255.255.255/32 dev lunvor0";
      ::setenv("LUNVOR_LINK", broadcast_link ? "1" : "", 1);
      std::string cmd = std::string("sh -c '") + setup + "'";
      if (std::system(cmd.c_str()) != 0) {
        text = "cannot set up links in the private network namespace (ip failed)";
      } else {
        code = body(text);
      }
    }
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::close(pipe_fds[1]);
    ::_exit(code);
  }
  ::close(pipe_fds[1]);
  std::string output;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) output.append(buf, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return fail("namespace child ended abnormally");
  if (WEXITSTATUS(status) == detail::kSetupFailed) return fail(output);
  return NetnsOutcome{WEXITSTATUS(status), output};
}

}  // namespace lunvor::testing

/// Ends the current test when `outcome` (a run_in_private_netns result) holds
/// no namespace: skipped on a developer's machine, failed in CI.
#define LUNVOR_NEED_NETNS(outcome)                                                               \
  do {                                                                                           \
    if (!(outcome)) {                                                                            \
      if (::lunvor::testing::running_in_ci()) {                                                  \
        FAIL() << "no private network namespace (required when CI=true): " << (outcome).error(); \
      }                                                                                          \
      GTEST_SKIP() << "no private network namespace: " << (outcome).error();                     \
    }                                                                                            \
  } while (0)
