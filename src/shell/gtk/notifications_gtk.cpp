// Desktop notifications through the freedesktop notification service on the
// session bus: title and body in the application's name, a default action
// that reaches the registered handler, and a permission that is always granted.
//
// Nothing here ever waits on the main thread. A worker thread with a main
// context of its own owns the bus calls: show() queues the notification and
// returns, the worker sends the Notify calls asynchronously, in the order
// queued, with a bounded number waiting for their answer, and hands each
// answer to the caller that asked for it. The service's ActionInvoked and
// NotificationClosed signals arrive on the worker too, which calls the action
// handler there with the file the notification is about, if any (window
// requests are posted to the main loop by the windows themselves).
//
// The text is the user's to read, never markup: a server that advertises
// "body-markup" would render tags and entities in the body, so for such a
// server the body goes out escaped. The worker asks each owner of the
// service's name for its capabilities once, before its first notification.

#include <gio/gio.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "shell/gtk/main_queue.h"
#include "shell/gtk/services.h"

namespace lunvor::shell::gtk {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Notify calls sent and not yet answered; the rest waits in the queue.
constexpr size_t kMaxInFlight = 16;
// Notifications queued and not yet sent. A caller other than the main thread
// waits for room (the notification stream is slowed down to the pace of the
// desktop); the main thread is refused instead of waiting.
constexpr size_t kMaxQueued = 256;
// Identifiers of delivered notifications whose click is still answered.
constexpr size_t kMaxLiveNotifications = 1024;

/// Markup that a server shows as exactly `text`.
std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

class BusNotifications final : public desktop::Notifications {
 public:
  explicit BusNotifications(std::string app_name) : m_app_name(std::move(app_name)) {
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_cancel = g_cancellable_new();
    m_thread = std::thread([this] { run(); });
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_started; });
  }

  ~BusNotifications() override {
    g_cancellable_cancel(m_cancel);
    g_main_context_invoke(
        m_context,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        m_loop);
    m_thread.join();
    {
      std::lock_guard lock(m_mutex);
      m_stopped = true;
    }
    m_changed.notify_all();
    g_object_unref(m_cancel);
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
  }

  Result<void> show(const std::string& title, const std::string& body, Outcome done) override {
    return queue(title, body, {}, std::move(done));
  }

  Result<void> show_about_file(const std::string& title, const std::string& body,
                               const std::string& path) override {
    return queue(title, body, path, nullptr);
  }

  Permission permission_state() override { return Permission::Granted; }
  Permission request_permission() override { return Permission::Granted; }

  Result<void> on_action(std::function<void(const std::string&)> handler) override {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
    return {};
  }

 private:
  struct Pending {
    std::string title, body, file;
    Outcome done;
  };
  // What an answer of the service needs (the caller's outcome, the file the
  // notification is about); owned by the call until it ends.
  struct Sent {
    BusNotifications* self;
    std::string file;
    Outcome done;
  };
  struct CapabilitiesQuery {
    BusNotifications* self;
    uint64_t owner_generation;
  };

  Result<void> queue(const std::string& title, const std::string& body, const std::string& file,
                     Outcome done) {
    const bool on_main = gtk::MainQueue::get().on_main_thread();
    std::unique_lock lock(m_mutex);
    if (!m_connection) return fail(m_bus_error);
    if (m_server_gone) return fail("no notification server is running on the session bus");
    if (on_main) {
      if (m_queue.size() >= kMaxQueued)
        return fail("too many notifications are waiting to be shown");
    } else {
      m_changed.wait(lock, [&] { return m_stopped || m_queue.size() < kMaxQueued; });
      if (m_stopped) return fail("the notification service has stopped");
    }
    m_queue.push_back({title, body, file, std::move(done)});
    if (!m_pump_scheduled) {
      m_pump_scheduled = true;
      g_main_context_invoke(m_context, &BusNotifications::pump_source, this);
    }
    return {};
  }

  // The worker thread: connects, listens for the service's signals and for
  // its name, then serves queued notifications until told to stop.
  void run() {
    g_main_context_push_thread_default(m_context);
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    guint action_sub = 0, closed_sub = 0, watch = 0;
    {
      std::lock_guard lock(m_mutex);
      m_connection = connection;
      if (!connection) {
        m_bus_error = std::string("cannot reach the session bus: ") +
                      (error ? error->message : "unknown error");
      }
      m_started = true;
    }
    g_clear_error(&error);
    m_changed.notify_all();
    if (connection) {
      action_sub = g_dbus_connection_signal_subscribe(
          connection, nullptr, kInterface, "ActionInvoked", kObjectPath, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &BusNotifications::on_signal, this, nullptr);
      closed_sub = g_dbus_connection_signal_subscribe(
          connection, nullptr, kInterface, "NotificationClosed", kObjectPath, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &BusNotifications::on_signal, this, nullptr);
      // Starts an activatable server at once, and tells when none is there.
      watch = g_bus_watch_name_on_connection(
          connection, kBusName, G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
          &BusNotifications::on_name_appeared, &BusNotifications::on_name_vanished, this, nullptr);
      g_main_loop_run(m_loop);
      g_bus_unwatch_name(watch);
      g_dbus_connection_signal_unsubscribe(connection, action_sub);
      g_dbus_connection_signal_unsubscribe(connection, closed_sub);
      g_object_unref(connection);
    }
    g_main_context_pop_thread_default(m_context);
  }

  static gboolean pump_source(gpointer self) {
    static_cast<BusNotifications*>(self)->pump();
    return G_SOURCE_REMOVE;
  }

  // Sends queued notifications while fewer than kMaxInFlight are unanswered,
  // once the server's capabilities are known. Calls on one connection reach
  // the service in the order they are sent.
  void pump() {
    {
      std::lock_guard lock(m_mutex);
      m_pump_scheduled = false;
      if (m_queue.empty()) return;
    }
    if (!knows_body_markup()) return;  // the capabilities' answer pumps again
    while (true) {
      Pending next;
      {
        std::lock_guard lock(m_mutex);
        if (m_in_flight >= kMaxInFlight || m_queue.empty()) return;
        next = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_in_flight;
      }
      m_changed.notify_all();
      GVariantBuilder actions;
      g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
      // The default action is what a click on the notification invokes.
      g_variant_builder_add(&actions, "s", "default");
      g_variant_builder_add(&actions, "s", "Open");
      // The summary is plain text by the protocol; only the body may be markup.
      const std::string body = *m_body_markup ? escape_markup(next.body) : next.body;
      GVariant* params = g_variant_new("(susssasa{sv}i)", m_app_name.c_str(), 0u, "",
                                       next.title.c_str(), body.c_str(), &actions, nullptr, -1);
      g_dbus_connection_call(m_connection, kBusName, kObjectPath, kInterface, "Notify", params,
                             G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, m_cancel,
                             &BusNotifications::on_notify_reply,
                             new Sent{this, std::move(next.file), std::move(next.done)});
    }
  }

  static void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;  // shutting down: the service may be gone, the answer is dropped
    }
    BusNotifications* self = sent->self;
    Result<void> outcome;
    if (reply) {
      guint32 id = 0;
      g_variant_get(reply, "(u)", &id);
      g_variant_unref(reply);
      self->remember(id, std::move(sent->file));
    } else {
      // The server's own text, without the D-Bus error name GIO puts before it.
      g_dbus_error_strip_remote_error(error);
      outcome = fail(error->message[0] ? error->message
                                       : "the notification server refused the notification");
      g_error_free(error);
    }
    {
      std::lock_guard lock(self->m_mutex);
      --self->m_in_flight;
    }
    if (sent->done) sent->done(std::move(outcome));
    self->pump();
  }

  // Whether the body markup of the service's current owner is known; asks the
  // owner for its capabilities (once per owner) when it is not. Worker only.
  bool knows_body_markup() {
    if (m_body_markup) return true;
    // The name watch, or the answer, pumps again.
    if (!m_owner_known || m_asking_capabilities) return false;
    if (m_owner.empty()) {
      // No server owns the name: the call fails, or starts a server whose
      // capabilities nobody knows yet, so the text goes out escaped.
      m_body_markup = true;
      return true;
    }
    m_asking_capabilities = true;
    g_dbus_connection_call(m_connection, m_owner.c_str(), kObjectPath, kInterface,
                           "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, m_cancel, &BusNotifications::on_capabilities,
                           new CapabilitiesQuery{this, m_owner_generation});
    return false;
  }

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CapabilitiesQuery> query(static_cast<CapabilitiesQuery*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;
    }
    g_clear_error(&error);
    BusNotifications* self = query->self;
    self->m_asking_capabilities = false;
    if (query->owner_generation == self->m_owner_generation) {
      // A server that cannot tell may render markup: its text goes out escaped.
      bool markup = reply == nullptr;
      if (reply) {
        GVariantIter* capabilities = nullptr;
        const char* capability = nullptr;
        g_variant_get(reply, "(as)", &capabilities);
        while (g_variant_iter_next(capabilities, "&s", &capability)) {
          if (g_str_equal(capability, "body-markup")) markup = true;
        }
        g_variant_iter_free(capabilities);
      }
      self->m_body_markup = markup;
    }
    if (reply) g_variant_unref(reply);
    self->pump();  // also asks again when the owner changed meanwhile
  }

  // A new owner of the service's name (or none) has capabilities of its own.
  void owner_changed(const char* owner) {
    if (m_owner_known && m_owner == owner) return;
    m_owner = owner;
    m_owner_known = true;
    m_body_markup.reset();
    ++m_owner_generation;
    pump();
  }

  void remember(guint32 id, std::string file) {
    m_live[id] = std::move(file);
    m_live_order.push_back(id);
    if (m_live_order.size() > kMaxLiveNotifications) {
      m_live.erase(m_live_order.front());
      m_live_order.pop_front();
    }
  }

  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                        GVariant* params, gpointer data) {
    auto* self = static_cast<BusNotifications*>(data);
    guint32 id = 0;
    if (g_str_equal(signal, "ActionInvoked") &&
        g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
      const char* key = nullptr;
      g_variant_get(params, "(u&s)", &id, &key);
      // Only our own notifications; other applications share the service.
      auto live = self->m_live.find(id);
      if (live == self->m_live.end() || !g_str_equal(key, "default")) return;
      const std::string file = live->second;
      std::function<void(const std::string&)> handler;
      {
        std::lock_guard lock(self->m_mutex);
        handler = self->m_handler;
      }
      if (handler) handler(file);
    } else if (g_str_equal(signal, "NotificationClosed") &&
               g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
      guint32 reason = 0;
      g_variant_get(params, "(uu)", &id, &reason);
      if (self->m_live.erase(id)) std::erase(self->m_live_order, id);
    }
  }

  static void on_name_appeared(GDBusConnection*, const char*, const char* owner, gpointer data) {
    auto* self = static_cast<BusNotifications*>(data);
    {
      std::lock_guard lock(self->m_mutex);
      self->m_server_gone = false;
    }
    self->owner_changed(owner);
  }

  static void on_name_vanished(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<BusNotifications*>(data);
    {
      std::lock_guard lock(self->m_mutex);
      self->m_server_gone = true;
    }
    self->owner_changed("");
  }

  const std::string m_app_name;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  GCancellable* m_cancel = nullptr;
  std::thread m_thread;

  std::mutex m_mutex;  // guards everything below up to m_handler
  std::condition_variable m_changed;
  bool m_started = false;
  bool m_stopped = false;
  GDBusConnection* m_connection = nullptr;  // set once by the worker
  std::string m_bus_error;
  bool m_server_gone = false;
  std::deque<Pending> m_queue;
  bool m_pump_scheduled = false;
  size_t m_in_flight = 0;
  std::function<void(const std::string&)> m_handler;

  // Touched by the worker thread only.
  std::unordered_map<guint32, std::string> m_live;  // id -> the file it is about, if any
  std::deque<guint32> m_live_order;
  std::string m_owner;  // unique name of the service's owner, empty for none
  bool m_owner_known = false;
  uint64_t m_owner_generation = 0;
  bool m_asking_capabilities = false;
  std::optional<bool> m_body_markup;  // of m_owner's server, once known
};

}  // namespace

std::unique_ptr<desktop::Notifications> make_notifications(std::string app_name) {
  return std::make_unique<BusNotifications>(std::move(app_name));
}

}  // namespace lunvor::shell::gtk
