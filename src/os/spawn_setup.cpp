/*
 * Wraps one posix_spawn file-action list and attribute set. init creates both; each later step
 * appends an action or sets an attribute and returns 0 or the failing call's error number. spawn
 * starts the child with them, and the destructor frees only what init actually created.
 */
#include "os/spawn_setup.h"

#include <fcntl.h>
#include <signal.h>

namespace lunvor::os::spawn_detail {

// The ok flags make this safe to run when init failed halfway or never ran, since only initialised
// objects may be destroyed.
SpawnSetup::~SpawnSetup() {
  if (m_actions_ok) posix_spawn_file_actions_destroy(&m_actions);
  if (m_attr_ok) posix_spawnattr_destroy(&m_attr);
}

int SpawnSetup::init() {
  if (int rc = posix_spawn_file_actions_init(&m_actions)) return rc;
  m_actions_ok = true;
  if (int rc = posix_spawnattr_init(&m_attr)) return rc;
  m_attr_ok = true;
  return 0;
}

int SpawnSetup::open_null(int fd, int flags) {
  return posix_spawn_file_actions_addopen(&m_actions, fd, "/dev/null", flags, 0);
}

int SpawnSetup::dup_to(int from, int to) {
  return posix_spawn_file_actions_adddup2(&m_actions, from, to);
}

int SpawnSetup::close_above_stderr() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  return posix_spawn_file_actions_addclosefrom_np(&m_actions, 3);
#else
  return 0;
#endif
}

int SpawnSetup::change_dir(const std::string& dir) {
  return posix_spawn_file_actions_addchdir_np(&m_actions, dir.c_str());
}

int SpawnSetup::default_signals() {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  if (int rc = posix_spawnattr_setsigmask(&m_attr, &none)) return rc;
  if (int rc = posix_spawnattr_setsigdefault(&m_attr, &all)) return rc;
  return posix_spawnattr_setflags(&m_attr, flags);
}

int SpawnSetup::spawn(pid_t& pid, const std::string& program, char* const argv[],
                      char* const envp[], PathSearch search) {
  // Only a program text without a slash goes through posix_spawnp's PATH lookup; "./game", or any
  // text under PathSearch::Never, is passed to posix_spawn as it stands.
  if (search == PathSearch::WithoutSlash && program.find('/') == std::string::npos) {
    return posix_spawnp(&pid, program.c_str(), &m_actions, &m_attr, argv, envp);
  }
  return posix_spawn(&pid, program.c_str(), &m_actions, &m_attr, argv, envp);
}

}  // namespace lunvor::os::spawn_detail
