#pragma once
// The single-instance guard: the first launch of the program listens on a
// Unix-domain socket named from the application identifier; a later launch
// hands its arguments and working directory over to it and then ends.
//
// The socket lives in $XDG_RUNTIME_DIR when that is a private directory of
// this user, otherwise in a private directory "<identifier>-<uid>" under
// $TMPDIR (or /tmp). A lock file next to it, held for the life of the first
// instance, tells a live instance from a socket left behind by a crashed one.
// Both ends check that the peer runs as the same user.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"

namespace lunvor::os {

/// Held by the first instance: owns the lock and the listening socket.
class SingleInstanceGuard {
 public:
  /// Called on the guard's listener thread for each later launch, with that
  /// launch's argument list (program name first) and working directory.
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  SingleInstanceGuard(int lock_fd, int listen_fd, std::string socket_path);
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;
  /// Stops the listener, removes the socket and releases the lock.
  ~SingleInstanceGuard();

  /// Starts the listener thread. Launches that connected since the guard was
  /// claimed wait in the socket's queue and are served now. Call once.
  void start(Handler handler);

  const std::string& socket_path() const { return m_socket_path; }

 private:
  void listen_loop();
  void serve(int client_fd);

  int m_lock_fd;
  int m_listen_fd;
  int m_wake_pipe[2] = {-1, -1};
  std::string m_socket_path;
  Handler m_handler;
  std::thread m_thread;
};

/// What claim_single_instance found.
struct InstanceClaim {
  /// A running instance took over this launch: the caller ends with status 0
  /// before it creates any window, tray or task.
  bool handed_over = false;
  /// This is the first instance and listens (not yet serving until start()).
  /// Null when the launch starts without a guard: no private directory, or a
  /// running instance that could not be reached.
  std::unique_ptr<SingleInstanceGuard> guard;
};

/// Finds a running instance of `identifier` and hands `args` and `cwd` over
/// to it, or becomes the first instance. A socket left behind by a crashed
/// instance is removed; a failed hand-over lets this launch start normally.
InstanceClaim claim_single_instance(std::string_view identifier,
                                    const std::vector<std::string>& args, const std::string& cwd);

/// claim_single_instance with this process's own argument list and working
/// directory.
InstanceClaim claim_single_instance(std::string_view identifier);

/// This process's argument list (program name first), as it was started.
std::vector<std::string> current_process_args();

/// This process's working directory, or an empty text when it cannot be read.
std::string current_working_dir();

/// The private directory that holds the guard's socket and lock for
/// `identifier`, created when needed; fails when no directory that only this
/// user can reach is available.
Result<std::string> single_instance_dir(std::string_view identifier);

/// Sends one hand-over (args, cwd) to the instance listening at
/// `socket_path` and waits for its acknowledgement. Fails when nothing
/// listens, the listener runs as another user, or it does not acknowledge.
Result<void> hand_over_launch(const std::string& socket_path, const std::vector<std::string>& args,
                              const std::string& cwd);

}  // namespace lunvor::os
