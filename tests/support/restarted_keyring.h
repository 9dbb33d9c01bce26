#pragma once
// Restarts the session's gnome-keyring under a test: the running daemon,
// found through the bus by its process id, is stopped, and a new one starts
// on the same files, unlocked with the session's password. The new daemon is
// stopped again when the object goes. Header-only; needs GIO.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace lunvor::testing {

/// Asks the bus daemon `method` about the Secret Service's name.
inline GVariant* ask_bus_about_secrets(const char* method, const GVariantType* reply_type) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      g_variant_new("(s)", "org.freedesktop.secrets"), reply_type, G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  g_object_unref(bus);
  return reply;
}

inline bool secret_service_present() {
  GVariant* reply = ask_bus_about_secrets("NameHasOwner", G_VARIANT_TYPE("(b)"));
  gboolean present = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &present);
    g_variant_unref(reply);
  }
  return present;
}

/// Waits until the Secret Service is `present` or not; false after 10 s.
inline bool wait_for_secret_service(bool present) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (secret_service_present() != present) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    g_usleep(20000);
  }
  return true;
}

class RestartedKeyring {
 public:
  /// Restarts now; failures are test failures (check HasFailure()).
  explicit RestartedKeyring(const std::string& password) {
    GVariant* reply = ask_bus_about_secrets("GetConnectionUnixProcessID", G_VARIANT_TYPE("(u)"));
    if (reply == nullptr) {
      ADD_FAILURE() << "the Secret Service has no process id";
      return;
    }
    guint32 old_pid = 0;
    g_variant_get(reply, "(u)", &old_pid);
    g_variant_unref(reply);
    if (old_pid == 0 || ::kill(static_cast<pid_t>(old_pid), SIGTERM) != 0) {
      ADD_FAILURE() << "could not stop gnome-keyring " << old_pid;
      return;
    }
    if (!wait_for_secret_service(false)) {
      ADD_FAILURE() << "gnome-keyring did not stop";
      return;
    }
    const char* argv[] = {"gnome-keyring-daemon", "--foreground", "--unlock",
                          "--components=secrets", nullptr};
    gint input = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(
            nullptr, const_cast<char**>(argv), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                     G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, &m_pid, &input, nullptr, nullptr, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    EXPECT_EQ(::write(input, password.data(), password.size()),
              static_cast<ssize_t>(password.size()));
    ::close(input);
    EXPECT_TRUE(wait_for_secret_service(true)) << "gnome-keyring did not start again";
  }
  ~RestartedKeyring() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    g_spawn_close_pid(m_pid);
  }
  RestartedKeyring(const RestartedKeyring&) = delete;
  RestartedKeyring& operator=(const RestartedKeyring&) = delete;

 private:
  GPid m_pid = 0;
};

}  // namespace lunvor::testing
