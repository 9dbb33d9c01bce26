#include "os/child_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace lunvor::os {

namespace {

/// The text of a small /proc file (at most `limit` bytes), empty when it
/// cannot be read.
std::string read_proc_file(const std::string& path, size_t limit = 4096) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "re")) {
    char buffer[1024];
    size_t got = 0;
    while (text.size() < limit && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
      text.append(buffer, got);
    }
    std::fclose(file);
  }
  return text;
}

std::string proc_path(pid_t pid, const char* file) {
  return "/proc/" + std::to_string(pid) + "/" + file;
}

}  // namespace

std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return children;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    // A thread has few children; a page of text holds thousands of ids.
    const std::string list =
        read_proc_file("/proc/self/task/" + std::string(entry->d_name) + "/children", 65536);
    const char* at = list.c_str();
    char* end = nullptr;
    for (long pid = std::strtol(at, &end, 10); end != at; pid = std::strtol(at, &end, 10)) {
      if (pid > 0) children.push_back(static_cast<pid_t>(pid));
      at = end;
    }
  }
  closedir(tasks);
  return children;
}

std::string executable_of(pid_t pid) {
  char target[4096];
  const ssize_t length = readlink(proc_path(pid, "exe").c_str(), target, sizeof target - 1);
  if (length <= 0) return {};
  std::string path(target, static_cast<size_t>(length));
  // A program file replaced since the process started (a package upgrade).
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

std::optional<pid_t> parent_of(pid_t pid) {
  const std::string stat = read_proc_file(proc_path(pid, "stat"));
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  const size_t close = stat.rfind(')');
  char state = 0;
  int parent = 0;
  if (close == std::string::npos ||
      std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 || state == 'Z') {
    return std::nullopt;
  }
  return static_cast<pid_t>(parent);
}

ProcessHandle ProcessHandle::open(pid_t pid) {
  ProcessHandle handle;
  if (pid <= 0) return handle;
  const long pid_fd = syscall(SYS_pidfd_open, pid, 0);
  if (pid_fd < 0) return handle;
  handle.m_pid = pid;
  handle.m_pid_fd.reset(static_cast<int>(pid_fd));
  handle.m_status_fd.reset(::open(proc_path(pid, "status").c_str(), O_RDONLY | O_CLOEXEC));
  // Still running after both were opened: the id cannot have passed to
  // another process in between, so both name the same one.
  if (!handle.m_status_fd.valid() || handle.ended()) return ProcessHandle();
  return handle;
}

std::optional<uint64_t> memory_bytes_of_status(int status_fd) {
  // About 1.5 KB; VmRSS and VmSwap come in its first half.
  char text[4096];
  const ssize_t got = pread(status_fd, text, sizeof text - 1, 0);
  if (got <= 0) return std::nullopt;
  text[got] = '\0';
  const auto kib_after = [&](const char* key) -> std::optional<uint64_t> {
    const char* at = std::strstr(text, key);
    unsigned long long kib = 0;
    if (!at || std::sscanf(at + std::strlen(key), " %llu", &kib) != 1) return std::nullopt;
    return static_cast<uint64_t>(kib) * 1024;
  };
  const auto resident = kib_after("\nVmRSS:");
  if (!resident) return std::nullopt;
  return *resident + kib_after("\nVmSwap:").value_or(0);
}

std::optional<uint64_t> ProcessHandle::memory_bytes() const {
  if (!valid()) return std::nullopt;
  return memory_bytes_of_status(m_status_fd.get());
}

bool ProcessHandle::ended() const {
  if (!valid()) return true;
  // A pid file descriptor turns readable when its process ends.
  pollfd ready{m_pid_fd.get(), POLLIN, 0};
  int result = 0;
  do {
    result = poll(&ready, 1, 0);
  } while (result < 0 && errno == EINTR);
  return result != 0;
}

bool ProcessHandle::signal(int signo) const {
  return !ended() && syscall(SYS_pidfd_send_signal, m_pid_fd.get(), signo, nullptr, 0) == 0;
}

}  // namespace lunvor::os
