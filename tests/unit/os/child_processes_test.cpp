#include "os/child_processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace lunvor::os {
namespace {

namespace fs = std::filesystem;

const std::string kSleep = fs::canonical("/bin/sleep").string();

/// A child process of the test, killed and collected when it goes.
class Child {
 public:
  /// Starts `program` with `argv` (argv[0] included) through posix_spawn.
  Child(const std::string& program, std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, args.data(), environ) != 0) {
      m_pid = -1;
    }
  }
  /// A forked copy of the test that touches `bytes` of memory, says so on a
  /// pipe, and waits to be killed.
  static Child touching(size_t bytes) {
    Child child;
    int ready[2];
    if (pipe(ready) != 0) return child;
    child.m_pid = fork();
    if (child.m_pid == 0) {
      char* block = static_cast<char*>(std::malloc(bytes));
      if (block) std::memset(block, 1, bytes);
      (void)!write(ready[1], "x", 1);
      for (;;) pause();
    }
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1) child.m_pid = -1;
    close(ready[0]);
    close(ready[1]);
    return child;
  }
  Child(Child&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}
  ~Child() { collect(); }

  pid_t pid() const { return m_pid; }
  /// Kills the child and leaves it a zombie, not collected.
  void kill_only() {
    kill(m_pid, SIGKILL);
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT);
  }
  /// Waits for the child to end and collects it; its exit status.
  int wait() {
    int status = 0;
    waitpid(std::exchange(m_pid, -1), &status, 0);
    return status;
  }
  /// Kills and collects the child; its id then names nothing of ours.
  void collect() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  Child() = default;
  pid_t m_pid = -1;
};

bool contains(const std::vector<pid_t>& pids, pid_t pid) {
  return std::ranges::find(pids, pid) != pids.end();
}

/// A private directory, removed when it goes.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "lunvor-children-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(OwnChildren, ListsTheChildrenOfEveryThreadUntilCollected) {
  Child from_main(kSleep, {"sleep", "60"});
  // Started by a thread that has ended by the time the list is read.
  std::optional<Child> from_thread;
  std::thread([&] { from_thread.emplace(kSleep, std::vector<std::string>{"sleep", "60"}); }).join();
  ASSERT_GT(from_main.pid(), 0);
  ASSERT_GT(from_thread->pid(), 0);

  auto children = own_children();
  EXPECT_TRUE(contains(children, from_main.pid()));
  EXPECT_TRUE(contains(children, from_thread->pid()));
  EXPECT_FALSE(contains(children, getpid()));
  EXPECT_FALSE(contains(children, getppid()));

  const pid_t collected = from_main.pid();
  from_main.collect();
  EXPECT_FALSE(contains(own_children(), collected));
  EXPECT_TRUE(contains(own_children(), from_thread->pid()));
}

TEST(ExecutableOf, NamesTheProgramFileWhateverTheProcessIsCalled) {
  TempDir dir;
  // A link and a copy named like the web engine's content program.
  const fs::path link = dir.path / "WebKitWebProcess";
  fs::create_symlink(kSleep, link);
  const fs::path copy = dir.path / "WebKitWebProcessGame";
  fs::copy_file(kSleep, copy);

  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> argv;
    std::string expected;
  } cases[] = {
      {"plain", kSleep, {"sleep", "60"}, kSleep},
      {"through a link", link.string(), {link.string(), "60"}, kSleep},
      {"under another name", kSleep, {"/usr/lib/webkit/WebKitWebProcess", "60"}, kSleep},
      {"a copy", copy.string(), {"WebKitWebProcessGame", "60"}, copy.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Child child(c.program, c.argv);
    ASSERT_GT(child.pid(), 0);
    EXPECT_EQ(executable_of(child.pid()), c.expected);
  }

  // A program file removed while it runs keeps its path, without the
  // kernel's " (deleted)" mark.
  Child running_copy(copy.string(), {"game", "60"});
  ASSERT_GT(running_copy.pid(), 0);
  fs::remove(copy);
  EXPECT_EQ(executable_of(running_copy.pid()), copy.string());

  EXPECT_EQ(executable_of(getpid()), fs::canonical("/proc/self/exe").string());
  running_copy.kill_only();
  EXPECT_EQ(executable_of(running_copy.pid()), "") << "a zombie runs nothing";
  EXPECT_EQ(executable_of(0), "");
}

TEST(ParentOf, IsThisProcessForItsChildrenAndNothingForAZombie) {
  Child child(kSleep, {"sleep", "60"});
  ASSERT_GT(child.pid(), 0);
  EXPECT_EQ(parent_of(child.pid()), std::optional<pid_t>(getpid()));
  EXPECT_EQ(parent_of(getpid()), std::optional<pid_t>(getppid()));
  child.kill_only();
  EXPECT_EQ(parent_of(child.pid()), std::nullopt);
}

TEST(ProcessHandle, ReadsTheMemoryOfItsProcessWhileItRuns) {
  constexpr size_t kTouched = 96u << 20;
  Child small(kSleep, {"sleep", "60"});
  Child large = Child::touching(kTouched);
  ASSERT_GT(small.pid(), 0);
  ASSERT_GT(large.pid(), 0);
  const auto small_handle = ProcessHandle::open(small.pid());
  const auto large_handle = ProcessHandle::open(large.pid());
  const auto small_bytes = small_handle.memory_bytes();
  const auto large_bytes = large_handle.memory_bytes();
  ASSERT_TRUE(small_bytes.has_value());
  ASSERT_TRUE(large_bytes.has_value());
  EXPECT_GT(*small_bytes, 0u);
  EXPECT_LT(*small_bytes, kTouched / 4);
  EXPECT_GE(*large_bytes, kTouched);
  EXPECT_EQ(large_handle.memory_bytes(), large_bytes) << "read again from the start";
  large.collect();
  EXPECT_EQ(large_handle.memory_bytes(), std::nullopt);
}

TEST(ProcessHandle, SignalsItsProcessOnlyWhileItRuns) {
  Child child(kSleep, {"sleep", "60"});
  ASSERT_GT(child.pid(), 0);
  auto handle = ProcessHandle::open(child.pid());
  ASSERT_TRUE(handle.valid());
  EXPECT_EQ(handle.pid(), child.pid());
  EXPECT_FALSE(handle.ended());
  ASSERT_TRUE(handle.signal(SIGKILL));

  const int status = child.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // Collected: the handle still names the ended process, not the id.
  EXPECT_TRUE(handle.ended());
  EXPECT_FALSE(handle.signal(SIGKILL));

  // No handle on a process that has ended, or on none at all.
  Child zombie(kSleep, {"sleep", "60"});
  ASSERT_GT(zombie.pid(), 0);
  zombie.kill_only();
  for (pid_t pid : {zombie.pid(), 0}) {
    const auto none = ProcessHandle::open(pid);
    EXPECT_FALSE(none.valid());
    EXPECT_TRUE(none.ended());
    EXPECT_FALSE(none.signal(0));
    EXPECT_EQ(none.memory_bytes(), std::nullopt);
  }
}

TEST(MemoryBytesOfStatus, CountsResidentAndSwappedMemory) {
  // The lines around the figures as the kernel writes them.
  const std::string head =
      "Name:\tWebKitWebProces\nUmask:\t0022\nState:\tS (sleeping)\n"
      "VmPeak:\t 4410500 kB\nVmSize:\t 4400000 kB\n";
  const std::string rss = "VmRSS:\t  2000000 kB\nRssAnon:\t 1990000 kB\n";
  const std::string tail = "Threads:\t31\nSigQ:\t0/91694\n";
  struct Case {
    const char* what;
    std::string status;
    std::optional<uint64_t> expected;
  } cases[] = {
      {"half of it swapped out", head + rss + "VmPTE:\t 5000 kB\nVmSwap:\t  700000 kB\n" + tail,
       uint64_t{2700000} * 1024},
      {"nothing swapped", head + rss + "VmSwap:\t       0 kB\n" + tail, uint64_t{2000000} * 1024},
      {"no swap line", head + rss + tail, uint64_t{2000000} * 1024},
      {"no resident line (a kernel thread)", head + "VmSwap:\t 12 kB\n" + tail, std::nullopt},
      {"empty", "", std::nullopt},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (dir.path / "status").string();
    {
      FILE* file = std::fopen(path.c_str(), "w");
      ASSERT_NE(file, nullptr);
      std::fwrite(c.status.data(), 1, c.status.size(), file);
      std::fclose(file);
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    EXPECT_EQ(memory_bytes_of_status(fd.get()), c.expected);
    EXPECT_EQ(memory_bytes_of_status(fd.get()), c.expected) << "read again from the start";
  }
  EXPECT_EQ(memory_bytes_of_status(-1), std::nullopt);
}

}  // namespace
}  // namespace lunvor::os
