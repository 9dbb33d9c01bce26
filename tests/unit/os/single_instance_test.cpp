// The single-instance guard with real processes: a later launch hands over
// its arguments and working directory and ends with status 0, a socket left
// by a crashed instance does not stop the next launch, and a peer of another
// user is refused.

#include "os/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace lunvor {
namespace {

using Strings = std::vector<std::string>;

// A child started by launch(), holding its pid and the read end of a pipe that carries its
// standard output.
struct Process {
  pid_t pid = -1;
  int out_fd = -1;

  /// Waits for the end; returns the exit status (-1 when killed) and output.
  std::pair<int, std::string> finish() {
    // Reads to end of file before waiting, so a child with much output never blocks on a full
    // pipe. End of file comes once the child has closed its end.
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out_fd, buf, sizeof buf)) > 0) out.append(buf, n);
    ::close(out_fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }
};

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own root under /tmp and a runtime directory with mode 0700.
    char templ[] = "/tmp/lunvor-si-test-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    m_root = templ;
    m_runtime = m_root / "runtime";
    fs::create_directories(m_runtime);
    fs::permissions(m_runtime, fs::perms::owner_all, fs::perm_options::replace);
    // Adds the test process id, so concurrent test runs use different sockets.
    m_id = "dev.lunvorlabs.guardtest" + std::to_string(::getpid());
  }
  void TearDown() override { fs::remove_all(m_root); }

  // Creates the subdirectory if needed and returns it. Calling it again with the same name yields
  // the same path, which is how expected texts are built.
  fs::path dir(const std::string& name) {
    fs::path p = m_root / name;
    fs::create_directories(p);
    return p;
  }

  /// Starts the probe with `args` in `cwd`; the runtime dir is the test's own.
  Process launch(const Strings& args, const fs::path& cwd, int handovers = 1,
                 const std::string& ready = "ready") {
    // In the child, stdout goes to the pipe, the working directory becomes cwd and the probe's
    // variables are set. Exit status 90 marks a failed chdir and 91 a failed exec.
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipe_fds[1], 1);
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      if (::chdir(cwd.c_str()) != 0) ::_exit(90);
      ::setenv("XDG_RUNTIME_DIR", m_runtime_env.empty() ? m_runtime.c_str() : m_runtime_env.c_str(),
               1);
      if (!m_tmpdir.empty()) ::setenv("TMPDIR", m_tmpdir.c_str(), 1);
      ::setenv("LUNVOR_PROBE_ID", m_id.c_str(), 1);
      ::setenv("LUNVOR_PROBE_READY", (m_root / ready).c_str(), 1);
      ::setenv("LUNVOR_PROBE_HANDOVERS", std::to_string(handovers).c_str(), 1);
      // argv[0] is the probe path, which is why handover_text expects it as the first argument.
      std::vector<char*> argv{const_cast<char*>(LUNVOR_PROBE)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(LUNVOR_PROBE, argv.data());
      ::_exit(91);
    }
    ::close(pipe_fds[1]);
    // The parent closes the write end, so finish() sees end of file once the child exits.
    return Process{pid, pipe_fds[0]};
  }

  /// Waits until the first instance listens (it writes its ready file).
  bool wait_ready(const std::string& ready = "ready") {
    // Polls the ready file 200 times at 50 ms intervals, for at most 10 s.
    for (int i = 0; i < 200; ++i) {
      if (fs::exists(m_root / ready)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string socket_path() { return (m_runtime / (m_id + ".sock")).string(); }

  fs::path m_root, m_runtime;
  std::string m_runtime_env, m_tmpdir;
  std::string m_id;
};

// Builds the probe's expected output for one hand-over: the cwd line, one arg line per argument
// starting with argv[0], then "end".
std::string handover_text(const fs::path& cwd, const Strings& args) {
  std::string out = "cwd=" + cwd.string() + "\narg=" + LUNVOR_PROBE + "\n";
  for (const auto& a : args) out += "arg=" + a + "\n";
  return out + "end\n";
}

TEST_F(SingleInstance, LaterLaunchesHandOverAndEndWithZero) {
  // With two hand-overs expected, the first instance exits after the second and third launches.
  Process first = launch({}, dir("first"), /*handovers=*/2);
  ASSERT_TRUE(wait_ready());

  // A space, non-ASCII bytes and an empty argument must each arrive unchanged.
  const Strings second_args = {"--open", "two words", "gr\xC3\xBC\xC3\x9F", ""};
  auto [second_code, second_out] = launch(second_args, dir("second")).finish();
  EXPECT_EQ(second_code, 0);
  EXPECT_EQ(second_out, "handed-over\n");
  auto [third_code, third_out] = launch({}, dir("third")).finish();
  EXPECT_EQ(third_code, 0);
  EXPECT_EQ(third_out, "handed-over\n");

  auto [first_code, first_out] = first.finish();
  EXPECT_EQ(first_code, 0);
  // Each later launch finishes before the next starts, so the hand-overs arrive in this order.
  EXPECT_EQ(first_out, handover_text(dir("second"), second_args) + handover_text(dir("third"), {}));
}

TEST_F(SingleInstance, LeftoversOfACrashedInstanceDoNotStopTheNextLaunch) {
  struct Case {
    std::string name;
    std::function<void()> leave_behind;
  };
  const Case cases[] = {
      {"socket file nobody listens on",
       [&] {
         // bind creates the socket file, and closing it leaves the file with no listener, as after
         // a crash. An empty lock file is left beside it.
         int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::strcpy(addr.sun_path, socket_path().c_str());
         ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(s);  // the file stays
         std::ofstream(m_runtime / (m_id + ".lock")) << "";
       }},
      {"instance killed while running",
       [&] {
         // Uses its own ready file, so the later wait_ready() waits for the next launch and not
         // this one.
         Process crashed = launch({}, dir("crashed"), 1, "ready-crashed");
         ASSERT_TRUE(wait_ready("ready-crashed"));
         ::kill(crashed.pid, SIGKILL);
         EXPECT_EQ(crashed.finish().first, -1);
         ASSERT_TRUE(fs::exists(socket_path()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from an empty private runtime directory and no ready file.
    fs::remove_all(m_runtime);
    fs::create_directories(m_runtime);
    fs::permissions(m_runtime, fs::perms::owner_all, fs::perm_options::replace);
    fs::remove(m_root / "ready");
    c.leave_behind();

    Process next = launch({}, dir("next"));
    ASSERT_TRUE(wait_ready()) << "the next launch did not become the first instance";
    auto [later_code, later_out] = launch({"again"}, dir("later")).finish();
    EXPECT_EQ(later_code, 0);
    EXPECT_EQ(later_out, "handed-over\n");
    auto [next_code, next_out] = next.finish();
    EXPECT_EQ(next_code, 0);
    EXPECT_EQ(next_out, handover_text(dir("later"), {"again"}));
  }
}

TEST_F(SingleInstance, FallsBackToPrivateTemporaryDirectory) {
  // A runtime directory that others can read is not used.
  m_runtime_env = dir("shared-runtime").string();
  // Mode 0755: group and others can read and enter the directory, which the guard must not accept.
  fs::permissions(m_runtime_env,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  m_tmpdir = dir("tmp").string();

  Process first = launch({}, dir("first"));
  ASSERT_TRUE(wait_ready());
  // The expected fallback is TMPDIR/<id>-<euid>, created with mode 0700.
  fs::path expected_dir = fs::path(m_tmpdir) / (m_id + "-" + std::to_string(::geteuid()));
  std::ifstream ready(m_root / "ready");
  std::string path((std::istreambuf_iterator<char>(ready)), {});
  EXPECT_EQ(path, (expected_dir / (m_id + ".sock")).string());
  EXPECT_EQ(fs::status(expected_dir).permissions() & fs::perms::all, fs::perms::owner_all);

  EXPECT_EQ(launch({"x"}, dir("second")).finish().first, 0);
  EXPECT_EQ(first.finish().first, 0);
}

// The values become the forked child's exit status: 0 acknowledged, 1 refused, 2 unreachable.
enum class Raw { Acknowledged, Refused, Unreachable };

// Sends a raw hand-over message as it is on the wire.
Raw raw_hand_over(const std::string& path) {
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(s);
    return Raw::Unreachable;
  }
  // The message is NUL-separated fields: a tag, the working directory "/" and one argument. sizeof
  // counts the literal's final NUL, hence the -1 below.
  static const char message[] = "lunvor-handover-1\0/\0intruder\0";
  // The guard may close a refused peer first: no SIGPIPE for the late write.
  (void)!::send(s, message, sizeof message - 1, MSG_NOSIGNAL);
  ::shutdown(s, SHUT_WR);
  char ack = 0;
  ssize_t n = ::read(s, &ack, 1);
  ::close(s);
  return n == 1 && ack == 'K' ? Raw::Acknowledged : Raw::Refused;
}

TEST_F(SingleInstance, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as a second user";
  ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
  // Claims the guard in-process with no arguments and "/" as the working directory. Only the raw
  // messages below can add arguments to seen.
  auto claim = os::claim_single_instance(m_id, {}, "/");
  ASSERT_EQ(claim.guard ? claim.guard->socket_path() : "", socket_path());
  std::mutex mutex;
  std::condition_variable cv;
  Strings seen;
  claim.guard->start([&](Strings args, std::string) {
    std::lock_guard lock(mutex);
    seen.insert(seen.end(), args.begin(), args.end());
    cv.notify_all();
  });
  // Let another user reach the socket, so only the peer check stands in the way.
  for (const auto& d : {m_root, m_runtime}) {
    // Others may traverse the directories and connect to the socket, so only the peer check can
    // refuse the other user.
    fs::permissions(d, fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
  }
  ::chmod(claim.guard->socket_path().c_str(), 0666);

  pid_t pid = ::fork();
  if (pid == 0) {
    // The group is changed before the user, because a process that has given up root can no longer
    // change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
    ::_exit(static_cast<int>(raw_hand_over(claim.guard->socket_path())));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(Raw::Refused))
      << "0: acknowledged, 2: could not connect";

  // The same message from this user is served, and is the only one seen.
  EXPECT_EQ(raw_hand_over(claim.guard->socket_path()), Raw::Acknowledged);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !seen.empty(); }));
  // The other user's message, which carried the same argument, was never delivered.
  EXPECT_EQ(seen, Strings{"intruder"});
}

}  // namespace
}  // namespace lunvor
