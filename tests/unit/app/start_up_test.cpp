// The context thread, the setup step and the fatal paths of start-up.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "app/run.h"
#include "support/fake_desktop.h"

namespace lunvor {
namespace {

// The factory reads the stack size and name of its own thread. The test expects at least 8388608
// bytes (8 × 1024 × 1024) and the name "app-context". The context the factory builds must reach
// the caller, which the product_name check confirms.
TEST(CreateContextOnThread, RunsTheFactoryOnAThreadWithAnEightMebibyteStack) {
  size_t stack = 0;
  std::string thread_name;
  config::AppContext context = create_context_on_thread(
      config::EmbeddedAssets::compiled_in(), [&](config::EmbeddedAssets assets) {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        // Linux caps thread names at 15 characters plus the terminator, so a 16-byte buffer holds
        // any name pthread_getname_np returns.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name = name;
        return config::create_app_context(std::move(assets));
      });
  EXPECT_GE(stack, size_t{8388608});
  EXPECT_EQ(thread_name, "app-context");
  EXPECT_EQ(context.config.product_name, "Lunvor");
}

// The threadsafe style makes gtest re-run the test binary in the child rather than only fork it,
// which matters because create_context_on_thread starts a thread. The expected message is a
// regular expression, so the parentheses of unwrap() are escaped.
TEST(CreateContextOnThreadDeathTest, FailingContextEndsTheProcessWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      create_context_on_thread(config::EmbeddedAssets::compiled_in(),
                               [](config::EmbeddedAssets assets) {
                                 return config::create_app_context_with_version(std::move(assets),
                                                                                "two.fifty");
                               }),
      ::testing::ExitedWithCode(101),
      "generated application context failed during its creation: called `Result::unwrap\\(\\)`");
}

// The watch sender goes into AppState and the receiver goes to on_setup. With the default fake
// window, setup creates the tray, asks the window for exactly one thing, the icon, and installs
// both handlers.
TEST(OnSetup, SetsTheIconAndInstallsTheHandlersOfMain) {
  auto app = std::make_shared<testing::FakeApp>();
  auto [sender, receiver] = base::make_watch(StreamTarget{"https://x.test", std::nullopt});
  AppState state(app->store, "https://x.test", std::move(sender));
  auto done = on_setup(app, state, std::move(receiver));
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(app->tray.has_value());
  EXPECT_EQ(app->window->requests(), (std::vector<std::string>{"icon"}));
  EXPECT_TRUE(app->notes.action_handler != nullptr);
  EXPECT_TRUE(app->window->event_handler != nullptr);
}

// A window with another label gets no requests and no event handler, yet the notification handler
// is still installed.
TEST(OnSetup, WithoutWindowMainSkipsIconAndWindowHandler) {
  auto app = std::make_shared<testing::FakeApp>();
  app->window = std::make_shared<testing::FakeWindow>("other");
  auto [sender, receiver] = base::make_watch(StreamTarget{"https://x.test", std::nullopt});
  AppState state(app->store, "https://x.test", std::move(sender));
  ASSERT_TRUE(on_setup(app, state, std::move(receiver)).has_value());
  EXPECT_TRUE(app->window->requests().empty());
  EXPECT_TRUE(app->window->event_handler == nullptr);
  EXPECT_TRUE(app->notes.action_handler != nullptr) << "the notification handler all the same";
}

// A tray failure is returned with its own text, and none of the later steps (icon, notification
// handler, window handler) happen.
TEST(OnSetup, AFailingTrayStopsStartUpBeforeAnythingElse) {
  auto app = std::make_shared<testing::FakeApp>();
  app->tray_error = "no tray here";
  auto [sender, receiver] = base::make_watch(StreamTarget{"https://x.test", std::nullopt});
  AppState state(app->store, "https://x.test", std::move(sender));
  auto done = on_setup(app, state, std::move(receiver));
  ASSERT_FALSE(done.has_value());
  EXPECT_NE(done.error().find("no tray here"), std::string::npos) << done.error();
  EXPECT_TRUE(app->window->requests().empty()) << "no icon";
  EXPECT_TRUE(app->notes.action_handler == nullptr) << "no notification handler";
  EXPECT_TRUE(app->window->event_handler == nullptr) << "no window handler";
  EXPECT_FALSE(state.stream_target_sender.send({"https://y.test", std::nullopt}))
      << "the receiver was released, so no stream task holds it";
}

// Runs the real executable with `env` and returns (exit status, standard error).
std::pair<int, std::string> run_app(const std::vector<std::string>& env) {
  // The child sends its standard error into the pipe and replaces itself with the binary. It gets
  // only the environment in `env`, because execve passes no other variables. Exit code 127 means
  // the exec itself failed.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {-1, "pipe failed"};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[0]);
    std::vector<char*> envp;
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::string path = std::string(LUNVOR_BINARY_DIR) + "/lunvor-desktop";
    char* argv[] = {path.data(), nullptr};
    execve(path.c_str(), argv, envp.data());
    // _exit keeps the forked child from running the test process's atexit handlers or flushing its
    // copied stdio buffers.
    _exit(127);
  }
  // The parent must close its write end, or read never sees end-of-file and the loop below blocks
  // forever.
  close(pipe_fds[1]);
  std::string err;
  std::array<char, 4096> buffer;
  for (ssize_t n; (n = read(pipe_fds[0], buffer.data(), buffer.size())) > 0;)
    err.append(buffer.data(), n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal is reported as status -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

TEST(Run, WithoutADisplayBuildingFailsWithStatus101) {
  // mkdtemp replaces the XXXXXX in place, so the template must be a writable array and not a
  // string literal.
  char home[] = "/tmp/lunvor-startup-XXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  // The environment has no display variables, and the bus address points at a socket path that
  // does not exist. Building the application is then expected to fail with status 101 and the
  // given message on standard error.
  auto [status, err] = run_app({std::string("HOME=") + home, "PATH=/usr/bin:/bin",
                                "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus",
                                std::string("XDG_RUNTIME_DIR=") + home});
  EXPECT_EQ(status, 101);
  EXPECT_NE(err.find("error while running Lunvor desktop application: "), std::string::npos) << err;
  std::string cleanup = std::string("rm -rf ") + home;
  EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

}  // namespace
}  // namespace lunvor
