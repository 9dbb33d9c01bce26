// Desktop notifications through libnotify: title and body in the
// application's name, a default action that reaches the registered handler,
// and a permission that is always granted.

#include <libnotify/notify.h>

#include <deque>
#include <mutex>

#include "shell/gtk/main_context.h"
#include "shell/gtk/services.h"

namespace lunvor::shell::gtk {
namespace {

// Notifications are kept alive until the server closes them, so that a click
// still finds its callback; beyond this many the oldest are let go.
constexpr size_t kMaxLiveNotifications = 64;

class LibnotifyNotifications final : public desktop::Notifications {
 public:
  explicit LibnotifyNotifications(std::string app_name) {
    gtk::call_on_main_context([&] { return notify_init(app_name.c_str()); });
  }

  ~LibnotifyNotifications() override {
    gtk::call_on_main_context([this] {
      while (!m_live.empty()) forget(m_live.front());
      return true;
    });
  }

  Result<void> show(const std::string& title, const std::string& body) override {
    // libnotify keeps global state and its callbacks run on the main context,
    // so notifications are shown from there whatever thread asks.
    return gtk::call_on_main_context([&]() -> Result<void> { return show_here(title, body); });
  }

  Permission permission_state() override { return Permission::Granted; }
  Permission request_permission() override { return Permission::Granted; }

  Result<void> on_action(std::function<void()> handler) override {
    std::lock_guard lock(m_handler_mutex);
    m_handler = std::move(handler);
    return {};
  }

 private:
  Result<void> show_here(const std::string& title, const std::string& body) {
    NotifyNotification* note = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    // The default action is what a click on the notification invokes.
    notify_notification_add_action(note, "default", "Open", &on_default_action, this, nullptr);
    g_signal_connect(note, "closed", G_CALLBACK(&on_closed), this);
    GError* error = nullptr;
    if (!notify_notification_show(note, &error)) {
      std::string message = error ? error->message : "the notification could not be shown";
      g_clear_error(&error);
      g_signal_handlers_disconnect_by_data(note, this);
      g_object_unref(note);
      return fail(message);
    }
    m_live.push_back(note);
    if (m_live.size() > kMaxLiveNotifications) forget(m_live.front());
    return {};
  }

  void forget(NotifyNotification* note) {
    std::erase(m_live, note);
    g_signal_handlers_disconnect_by_data(note, this);
    g_object_unref(note);
  }

  static void on_default_action(NotifyNotification*, char*, gpointer self) {
    auto* me = static_cast<LibnotifyNotifications*>(self);
    std::function<void()> handler;
    {
      std::lock_guard lock(me->m_handler_mutex);
      handler = me->m_handler;
    }
    if (handler) handler();
  }

  static void on_closed(NotifyNotification* note, gpointer self) {
    static_cast<LibnotifyNotifications*>(self)->forget(note);
  }

  std::deque<NotifyNotification*> m_live;  // touched on the main context only
  std::mutex m_handler_mutex;
  std::function<void()> m_handler;
};

}  // namespace

std::unique_ptr<desktop::Notifications> make_notifications(std::string app_name) {
  return std::make_unique<LibnotifyNotifications>(std::move(app_name));
}

}  // namespace lunvor::shell::gtk
