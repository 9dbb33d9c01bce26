// One look of the memory watch against real processes of the test, each
// holding a known amount of memory, with a small ceiling; the identity check
// just before a kill is the test's, so that it can fail.

#include "shell/memory_ceiling.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace lunvor::shell {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kCeiling = 100 * kMiB;

/// A forked copy of the test that touches `mib` MiB, says so on a pipe and
/// waits; killed and collected when it goes.
class Holder {
 public:
  explicit Holder(size_t mib) {
    int ready[2];
    if (pipe(ready) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      char* block = static_cast<char*>(std::malloc(mib * kMiB));
      if (block) std::memset(block, 1, mib * kMiB);
      // The block is never read: without this the compiler may leave it out.
      asm volatile("" : : "r"(block) : "memory");
      (void)!write(ready[1], "x", 1);
      for (;;) pause();
    }
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1) m_pid = -1;
    close(ready[0]);
    close(ready[1]);
  }
  ~Holder() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  pid_t pid() const { return m_pid; }
  /// Whether it was killed: waits for its end only once it has ended.
  bool killed() {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != m_pid) {
      return false;
    }
    return info.si_code == CLD_KILLED && info.si_status == SIGKILL;
  }

 private:
  pid_t m_pid = -1;
};

/// The test's identity check: Engine for every process unless told otherwise.
struct Checks {
  std::map<pid_t, std::vector<Identity>> planned;  // answers given in turn, then Engine
  int asked = 0;

  EngineMemoryCeiling::Check check() {
    return [this](pid_t pid, EngineProcess) {
      ++asked;
      auto& answers = planned[pid];
      if (answers.empty()) return Identity::Engine;
      const Identity answer = answers.front();
      answers.erase(answers.begin());
      return answer;
    };
  }
};

TEST(EngineMemoryCeiling, StopsTheLargestWebContentWhenTogetherPastAndEachOtherOnItsOwn) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, EngineProcess>> processes;  // MiB each
    std::vector<size_t> stopped;                              // indexes into processes
  } cases[] = {
      {"web content together past the ceiling: the largest",
       {{40, EngineProcess::WebContent}, {70, EngineProcess::WebContent}},
       {1}},
      {"web content together below it",
       {{20, EngineProcess::WebContent}, {40, EngineProcess::WebContent}},
       {}},
      {"the network process is not counted with web content",
       {{40, EngineProcess::WebContent}, {70, EngineProcess::Network}},
       {}},
      {"the network process past the ceiling on its own",
       {{10, EngineProcess::WebContent}, {110, EngineProcess::Network}},
       {1}},
      {"the GPU process past it too, with web content past it together",
       {{50, EngineProcess::WebContent},
        {60, EngineProcess::WebContent},
        {110, EngineProcess::Gpu},
        {40, EngineProcess::Network}},
       {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Checks checks;
    EngineMemoryCeiling ceiling(kCeiling, checks.check());
    std::vector<std::unique_ptr<Holder>> holders;
    for (const auto& [mib, kind] : c.processes) {
      holders.push_back(std::make_unique<Holder>(mib));
      ASSERT_GT(holders.back()->pid(), 0);
      ceiling.add(os::ProcessHandle::open(holders.back()->pid()), kind);
    }

    const auto look = ceiling.look();
    ASSERT_EQ(look.stopped.size(), c.stopped.size());
    for (size_t i = 0; i < c.stopped.size(); ++i) {
      const size_t index = c.stopped[i];
      const auto& stop = look.stopped[i];
      EXPECT_EQ(stop.pid, holders[index]->pid());
      EXPECT_EQ(stop.kind, c.processes[index].second);
      EXPECT_GE(stop.bytes, c.processes[index].first * kMiB);
      EXPECT_GE(stop.counted, kCeiling);
    }
    for (size_t i = 0; i < holders.size(); ++i) {
      const bool stopped = std::ranges::count(c.stopped, i) > 0;
      EXPECT_EQ(ceiling.holds(holders[i]->pid()), !stopped) << i;
      // The kill has reached it, or it runs on.
      while (stopped && !holders[i]->killed()) usleep(1000);
      EXPECT_EQ(kill(holders[i]->pid(), 0) == 0 && !holders[i]->killed(), !stopped) << i;
    }
    EXPECT_LT(ceiling.look().stopped.size(), 1u) << "what is left is below the ceiling";
  }
}

TEST(EngineMemoryCeiling, AProcessWhoseCheckFailsStaysHeldUntilItIsStopped) {
  Holder large(110);
  Holder other(110);
  ASSERT_GT(large.pid(), 0);
  ASSERT_GT(other.pid(), 0);
  Checks checks;
  // The check before the kill cannot be made twice (a /proc read failing),
  // and finds the other process no longer the engine's.
  checks.planned[large.pid()] = {Identity::Unknown, Identity::Unknown};
  checks.planned[other.pid()] = {Identity::Other};
  EngineMemoryCeiling ceiling(kCeiling, checks.check());
  ceiling.add(os::ProcessHandle::open(large.pid()), EngineProcess::WebContent);
  ceiling.add(os::ProcessHandle::open(other.pid()), EngineProcess::Network);

  auto look = ceiling.look();
  EXPECT_TRUE(look.stopped.empty());
  EXPECT_TRUE(ceiling.holds(large.pid()));
  EXPECT_GE(look.nearest, kCeiling) << "a held process past the ceiling hastens the looks";
  EXPECT_FALSE(ceiling.holds(other.pid())) << "let go";
  EXPECT_FALSE(other.killed());
  EXPECT_EQ(kill(other.pid(), 0), 0) << "never stopped";

  EXPECT_TRUE(ceiling.look().stopped.empty());
  EXPECT_TRUE(ceiling.holds(large.pid()));
  EXPECT_FALSE(large.killed());

  look = ceiling.look();
  ASSERT_EQ(look.stopped.size(), 1u);
  EXPECT_EQ(look.stopped[0].pid, large.pid());
  EXPECT_FALSE(ceiling.holds(large.pid()));
  while (!large.killed()) usleep(1000);
  EXPECT_EQ(checks.asked, 4);
}

TEST(EngineMemoryCeiling, ProcessesThatEndedAreLetGo) {
  auto ended = std::make_unique<Holder>(1);
  ASSERT_GT(ended->pid(), 0);
  const pid_t pid = ended->pid();
  EngineMemoryCeiling ceiling(kCeiling, [](pid_t, EngineProcess) { return Identity::Engine; });
  ceiling.add(os::ProcessHandle::open(pid), EngineProcess::Network);
  EXPECT_TRUE(ceiling.holds(EngineProcess::Network));
  ended.reset();
  EXPECT_TRUE(ceiling.look().stopped.empty());
  EXPECT_FALSE(ceiling.holds(pid));
  EXPECT_FALSE(ceiling.holds(EngineProcess::Network));
}

TEST(EngineMemoryCeiling, ThisProcessPassingTheCeilingIsToldOncePerPassing) {
  EngineMemoryCeiling ceiling(kCeiling, [](pid_t, EngineProcess) { return Identity::Other; });
  ASSERT_FALSE(ceiling.look().app_passed) << "the test itself is small";
  for (int passing = 0; passing < 2; ++passing) {
    SCOPED_TRACE(passing);
    // A block this large is mapped on its own and given back when freed.
    char* block = static_cast<char*>(std::malloc(kCeiling + 10 * kMiB));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kCeiling + 10 * kMiB);
    asm volatile("" : : "r"(block) : "memory");
    EXPECT_TRUE(ceiling.look().app_passed);
    EXPECT_FALSE(ceiling.look().app_passed) << "told once";
    std::free(block);
    EXPECT_FALSE(ceiling.look().app_passed);
  }
}

}  // namespace
}  // namespace lunvor::shell
