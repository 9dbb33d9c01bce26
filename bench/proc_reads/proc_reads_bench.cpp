// CPU time of one reading of a process's memory figure through a file kept
// open, as the memory watch reads it: /proc/<pid>/status (VmRSS + VmSwap,
// ProcessHandle::memory_bytes) against /proc/<pid>/statm (resident only).

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "os/child_processes.h"
#include "os/fd.h"

namespace {

constexpr int kReadings = 20000;

double thread_cpu_ns() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

/// Microseconds of CPU for one pread of /proc/<pid>/<file> from its start.
double read_cost_us(pid_t pid, const char* file) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + file;
  lunvor::os::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return -1;
  char text[4096];
  const double start = thread_cpu_ns();
  for (int i = 0; i < kReadings; ++i) {
    if (pread(fd.get(), text, sizeof text, 0) <= 0) return -1;
  }
  return (thread_cpu_ns() - start) / kReadings / 1000;
}

/// Microseconds of CPU for one memory figure as the watch reads it.
double figure_cost_us(pid_t pid) {
  const auto process = lunvor::os::ProcessHandle::open(pid);
  if (!process.valid()) return -1;
  const double start = thread_cpu_ns();
  for (int i = 0; i < kReadings; ++i) {
    if (!process.memory_bytes()) return -1;
  }
  return (thread_cpu_ns() - start) / kReadings / 1000;
}

}  // namespace

int main() {
  constexpr size_t kHeld = size_t{512} << 20;
  int ready[2];
  if (pipe(ready) != 0) return 1;
  const pid_t large = fork();
  if (large == 0) {
    char* block = static_cast<char*>(std::malloc(kHeld));
    if (block) std::memset(block, 1, kHeld);
    asm volatile("" : : "r"(block) : "memory");
    (void)!write(ready[1], "x", 1);
    for (;;) pause();
  }
  char byte = 0;
  if (large < 0 || read(ready[0], &byte, 1) != 1) return 1;

  std::printf("CPU us per reading (%d readings each)\n", kReadings);
  std::printf("  %-24s %8s %8s %14s\n", "process", "statm", "status", "memory_bytes");
  const struct {
    const char* what;
    pid_t pid;
  } processes[] = {{"this one (small)", getpid()}, {"a child holding 512 MiB", large}};
  for (const auto& process : processes) {
    std::printf("  %-24s %8.2f %8.2f %14.2f\n", process.what, read_cost_us(process.pid, "statm"),
                read_cost_us(process.pid, "status"), figure_cost_us(process.pid));
  }
  kill(large, SIGKILL);
  waitpid(large, nullptr, 0);
  return 0;
}
