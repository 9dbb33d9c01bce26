#include "os/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "os/spawn_setup.h"

extern char** environ;

namespace lunvor::os {
namespace {

using spawn_detail::PathSearch;
using spawn_detail::SpawnSetup;

constexpr std::string_view kNulError = "nul byte found in provided data";

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

bool any_nul(const std::string& program, const std::vector<std::string>& args,
             const SpawnOptions& options) {
  if (holds_nul(program)) return true;
  for (const auto& a : args)
    if (holds_nul(a)) return true;
  for (const auto& [k, v] : options.env)
    if (holds_nul(k) || holds_nul(v)) return true;
  return options.working_dir && holds_nul(*options.working_dir);
}

/// The inherited environment with the added entries on top: an inherited
/// variable whose name is added is left out, then the added ones follow.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& added) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string name(entry.substr(0, entry.find('=')));
    if (!added.contains(name)) out.emplace_back(entry);
  }
  for (const auto& [k, v] : added) out.push_back(k + "=" + v);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

int prepare(SpawnSetup& s, const SpawnOptions& options) {
  if (int rc = s.init()) return rc;
  // The null device on all three standard streams; the opens happen in the
  // child, before the directory change, so a relative working directory cannot
  // affect them.
  const int modes[3] = {O_RDONLY, O_WRONLY, O_WRONLY};
  for (int fd = 0; fd < 3; ++fd)
    if (int rc = s.open_null(fd, modes[fd])) return rc;
  // A game must not hold on to the application's sockets or files.
  if (int rc = s.close_above_stderr()) return rc;
  if (options.working_dir)
    if (int rc = s.change_dir(*options.working_dir)) return rc;
  // The child starts with an empty signal mask and default dispositions, not
  // with whatever the application's threads blocked or ignored.
  return s.default_signals();
}

void* reap_one(void* arg) {
  auto pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(arg));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

/// Collects the exit status of `pid`, and of that child only, on a small
/// detached thread, so the scanner's own children stay the scanner's to wait
/// for. The thread blocks every signal so none is delivered to it. If no
/// thread can be made the child is simply left to be collected at exit.
void start_reaper(pid_t pid) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
      pthread_attr_setstacksize(&attr, 64 * 1024) == 0) {
    sigset_t all, old;
    sigfillset(&all);
    if (pthread_sigmask(SIG_SETMASK, &all, &old) == 0) {
      pthread_t thread;
      (void)pthread_create(&thread, &attr, reap_one,
                           reinterpret_cast<void*>(static_cast<intptr_t>(pid)));
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
  }
  pthread_attr_destroy(&attr);
}

}  // namespace

Result<pid_t> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                             const SpawnOptions& options) {
  if (any_nul(program, args, options)) return fail(std::string(kNulError));

  std::vector<std::string> argv_texts;
  argv_texts.reserve(args.size() + 1);
  argv_texts.push_back(program);
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = child_environment(options.env);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);

  SpawnSetup setup;
  if (int rc = prepare(setup, options)) return fail(os_error_text(rc));

  pid_t pid = 0;
  int rc = setup.spawn(pid, program, argv.data(), envp.data(), PathSearch::WithoutSlash);
  if (rc != 0) return fail(os_error_text(rc));
  start_reaper(pid);
  return pid;
}

}  // namespace lunvor::os
