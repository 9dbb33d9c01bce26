// The single-instance guard over a Unix-domain socket in a private directory.
//
// Hand-over message, client to instance: "lunvor-handover-1", the working
// directory, then each argument, every field ended by a NUL byte (arguments
// cannot hold NUL). The instance answers one byte 'K' once it has the whole
// message; only then does the later launch count as handed over.

#include "os/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <crt_externs.h>
#endif

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "os/error.h"
#include "os/fd.h"

namespace lunvor::os {
namespace {

constexpr std::string_view kMagic = "lunvor-handover-1";
constexpr char kAck = 'K';
constexpr size_t kMaxMessage = 1 << 20;
// How long a later launch waits for the instance's acknowledgement: the
// instance may still be starting and serve its queue only once it runs.
constexpr int kAckTimeoutSeconds = 10;
constexpr int kReadTimeoutSeconds = 2;
constexpr int kConnectAttempts = 20;
constexpr auto kConnectRetryDelay = std::chrono::milliseconds(100);

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

std::string os_error(const char* what) { return std::string(what) + ": " + errno_text(errno); }

void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

/// Keeps a peer that closed early from raising SIGPIPE where MSG_NOSIGNAL is
/// not available.
void no_sigpipe([[maybe_unused]] int fd) {
#ifdef SO_NOSIGPIPE
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

/// The effective user id of the process at the other end of `fd`.
Result<uid_t> peer_uid(int fd) {
#if defined(__linux__)
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return fail(os_error("SO_PEERCRED"));
  }
  return cred.uid;
#else
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(fd, &uid, &gid) != 0) return fail(os_error("getpeereid"));
  return uid;
#endif
}

bool same_user(int fd) {
  auto uid = peer_uid(fd);
  return uid && *uid == ::geteuid();
}

Result<sockaddr_un> unix_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return fail("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

/// A directory that only this user can reach: owned by us, not a symbolic
/// link, no rights for group or others.
bool is_private_dir(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), kSendFlags);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

enum class HandOver { Done, NotListening, Failed };

HandOver try_hand_over(const std::string& socket_path, const std::vector<std::string>& args,
                       const std::string& cwd, std::string& error) {
  auto addr = unix_address(socket_path);
  if (!addr) {
    error = addr.error();
    return HandOver::Failed;
  }
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (sock.get() < 0) {
    error = os_error("socket");
    return HandOver::Failed;
  }
  set_cloexec(sock.get());
  no_sigpipe(sock.get());
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    error = os_error("connect");
    return HandOver::NotListening;
  }
  if (!same_user(sock.get())) {
    error = "the running instance belongs to another user";
    return HandOver::Failed;
  }
  set_timeouts(sock.get(), kAckTimeoutSeconds);
  std::string message(kMagic);
  message.push_back('\0');
  message.append(cwd).push_back('\0');
  for (const auto& arg : args) message.append(arg).push_back('\0');
  if (!write_all(sock.get(), message)) {
    error = os_error("send");
    return HandOver::Failed;
  }
  ::shutdown(sock.get(), SHUT_WR);
  char ack = 0;
  ssize_t n;
  do {
    n = ::recv(sock.get(), &ack, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n != 1 || ack != kAck) {
    error = "the running instance did not acknowledge the hand-over";
    return HandOver::Failed;
  }
  return HandOver::Done;
}

/// Splits a received message into (cwd, args); fails on anything else.
bool parse_message(std::string_view message, std::string& cwd, std::vector<std::string>& args) {
  if (message.empty() || message.back() != '\0') return false;
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find('\0', start);
    fields.emplace_back(message.substr(start, end - start));
    start = end + 1;
  }
  if (fields.size() < 2 || fields[0] != kMagic) return false;
  cwd = std::move(fields[1]);
  args.assign(std::make_move_iterator(fields.begin() + 2), std::make_move_iterator(fields.end()));
  return true;
}

/// Binds and listens at `socket_path`, replacing a socket file left behind.
Result<int> listen_at(const std::string& socket_path) {
  auto addr = LUNVOR_TRY(unix_address(socket_path));
  ::unlink(socket_path.c_str());
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (sock.get() < 0) return fail(os_error("socket"));
  set_cloexec(sock.get());
  no_sigpipe(sock.get());
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return fail(os_error("bind"));
  }
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(sock.get(), 16) != 0) return fail(os_error("listen"));
  return sock.release();
}

}  // namespace

Result<std::string> single_instance_dir(std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && is_private_dir(runtime)) return std::string(runtime);
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string dir = base + "/" + std::string(identifier) + "-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error("mkdir"));
  if (!is_private_dir(dir)) return fail("not a private directory: " + dir);
  return dir;
}

Result<void> hand_over_launch(const std::string& socket_path, const std::vector<std::string>& args,
                              const std::string& cwd) {
  std::string error;
  if (try_hand_over(socket_path, args, cwd, error) != HandOver::Done) return fail(error);
  return {};
}

InstanceClaim claim_single_instance(std::string_view identifier,
                                    const std::vector<std::string>& args, const std::string& cwd) {
  InstanceClaim claim;
  auto dir = single_instance_dir(identifier);
  if (!dir) return claim;
  std::string base = *dir + "/" + std::string(identifier);
  std::string socket_path = base + ".sock";
  std::string lock_path = base + ".lock";

  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return claim;
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
    // No live instance holds the lock, so a socket file there is stale.
    auto listening = listen_at(socket_path);
    if (!listening) return claim;
    claim.guard = std::make_unique<SingleInstanceGuard>(lock.release(), *listening, socket_path);
    return claim;
  }
  // A live instance holds the lock; it may still be on its way to listening.
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    std::string error;
    HandOver outcome = try_hand_over(socket_path, args, cwd, error);
    if (outcome == HandOver::Done) {
      claim.handed_over = true;
      return claim;
    }
    if (outcome == HandOver::Failed) break;
    std::this_thread::sleep_for(kConnectRetryDelay);
  }
  return claim;  // the hand-over failed: this launch starts normally
}

InstanceClaim claim_single_instance(std::string_view identifier) {
  return claim_single_instance(identifier, current_process_args(), current_working_dir());
}

std::vector<std::string> current_process_args() {
  std::vector<std::string> args;
#if defined(__APPLE__)
  char** argv = *_NSGetArgv();
  for (int i = 0; i < *_NSGetArgc(); ++i) args.emplace_back(argv[i]);
#else
  // The kernel's copy of the argument vector: NUL-terminated strings.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
#endif
  return args;
}

std::string current_working_dir() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

SingleInstanceGuard::SingleInstanceGuard(int lock_fd, int listen_fd, std::string socket_path)
    : m_lock_fd(lock_fd), m_listen_fd(listen_fd), m_socket_path(std::move(socket_path)) {}

SingleInstanceGuard::~SingleInstanceGuard() {
  if (m_thread.joinable()) {
    char stop = 0;
    (void)!::write(m_wake_pipe[1], &stop, 1);
    m_thread.join();
  }
  for (int fd : m_wake_pipe) {
    if (fd >= 0) ::close(fd);
  }
  ::close(m_listen_fd);
  // The socket goes while the lock is still held, so no new instance can
  // have bound a socket of its own at this path.
  ::unlink(m_socket_path.c_str());
  ::close(m_lock_fd);
}

void SingleInstanceGuard::start(Handler handler) {
  if (m_thread.joinable()) return;
  if (::pipe(m_wake_pipe) != 0) return;
  set_cloexec(m_wake_pipe[0]);
  set_cloexec(m_wake_pipe[1]);
  m_handler = std::move(handler);
  m_thread = std::thread([this] { listen_loop(); });
}

void SingleInstanceGuard::listen_loop() {
  for (;;) {
    pollfd fds[2] = {{m_listen_fd, POLLIN, 0}, {m_wake_pipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    int client = ::accept(m_listen_fd, nullptr, nullptr);
    if (client < 0) {
      // Out of descriptors or a connection that went away: try again later.
      if (errno != EINTR && errno != ECONNABORTED) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    set_cloexec(client);
    no_sigpipe(client);
    serve(client);
  }
}

void SingleInstanceGuard::serve(int client_fd) {
  UniqueFd client(client_fd);
  // Only a launch by the same user may hand over.
  if (!same_user(client.get())) return;
  set_timeouts(client.get(), kReadTimeoutSeconds);
  std::string message;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(client.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (n == 0) break;
    message.append(buf, static_cast<size_t>(n));
    if (message.size() > kMaxMessage) return;
  }
  std::string cwd;
  std::vector<std::string> args;
  if (!parse_message(message, cwd, args)) return;
  if (!write_all(client.get(), std::string_view(&kAck, 1))) return;
  try {
    if (m_handler) m_handler(std::move(args), std::move(cwd));
  } catch (...) {
    // The listener outlives a failing handler.
  }
}

}  // namespace lunvor::os
