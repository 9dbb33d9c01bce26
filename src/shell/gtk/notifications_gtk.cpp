// Desktop notifications through the freedesktop notification service on the
// session bus: title and body in the application's name, a default action
// that reaches the registered handler, and a permission that is always granted.
//
// Nothing here ever waits on the main thread. A worker thread with a main
// context of its own owns the bus calls: show() queues the notification and
// returns, the worker sends the Notify calls asynchronously, in the order
// queued, with a bounded number waiting for their answer. The service's
// ActionInvoked and NotificationClosed signals arrive on the worker too, which
// calls the action handler there with the file the notification is about, if
// any (window requests are posted to the main loop by the windows themselves).

#include <gio/gio.h>

#include <condition_variable>
#include <deque>
#include <mutex>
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

  Result<void> show(const std::string& title, const std::string& body) override {
    return queue(title, body, {});
  }

  Result<void> show_about_file(const std::string& title, const std::string& body,
                               const std::string& path) override {
    return queue(title, body, path);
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
  };
  // One Notify call under way, and the file its notification is about.
  struct Sent {
    BusNotifications* self;
    std::string file;
  };

  Result<void> queue(const std::string& title, const std::string& body, const std::string& file) {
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
    m_queue.push_back({title, body, file});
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

  // Sends queued notifications while fewer than kMaxInFlight are unanswered.
  // Calls on one connection reach the service in the order they are sent.
  void pump() {
    while (true) {
      Pending next;
      {
        std::lock_guard lock(m_mutex);
        m_pump_scheduled = false;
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
      GVariant* params =
          g_variant_new("(susssasa{sv}i)", m_app_name.c_str(), 0u, "", next.title.c_str(),
                        next.body.c_str(), &actions, nullptr, -1);
      g_dbus_connection_call(m_connection, kBusName, kObjectPath, kInterface, "Notify", params,
                             G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, m_cancel,
                             &BusNotifications::on_notify_reply,
                             new Sent{this, std::move(next.file)});
    }
  }

  static void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;  // shutting down: the service may be gone
    }
    g_clear_error(&error);  // a failure to show is not reported
    BusNotifications* self = sent->self;
    if (reply) {
      guint32 id = 0;
      g_variant_get(reply, "(u)", &id);
      g_variant_unref(reply);
      self->remember(id, std::move(sent->file));
    }
    {
      std::lock_guard lock(self->m_mutex);
      --self->m_in_flight;
    }
    self->pump();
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

  static void on_name_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
    auto* self = static_cast<BusNotifications*>(data);
    std::lock_guard lock(self->m_mutex);
    self->m_server_gone = false;
  }

  static void on_name_vanished(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<BusNotifications*>(data);
    std::lock_guard lock(self->m_mutex);
    self->m_server_gone = true;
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
};

}  // namespace

std::unique_ptr<desktop::Notifications> make_notifications(std::string app_name) {
  return std::make_unique<BusNotifications>(std::move(app_name));
}

}  // namespace lunvor::shell::gtk
