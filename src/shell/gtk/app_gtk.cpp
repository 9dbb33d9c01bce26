#include "shell/gtk/app_gtk.h"

#include "config/app_context.h"
#include "shell/gtk/services.h"

namespace lunvor::shell::gtk {

namespace {

// Stand-ins for services that were not registered with the shell: every
// request fails with a message, nothing pretends to work.
class UnavailableNotifications final : public desktop::Notifications {
 public:
  Result<void> show(const std::string&, const std::string&, Outcome) override {
    return fail("desktop notifications are not registered");
  }
  // Denied in both cases, so a caller that checks permission before showing anything stops there.
  Permission permission_state() override { return Permission::Denied; }
  Permission request_permission() override { return Permission::Denied; }
  Result<void> on_action(std::function<void(const std::string&)>) override {
    return fail("desktop notifications are not registered");
  }
};

class UnavailableOpener final : public desktop::LinkOpener {
 public:
  Result<void> open_url(const std::string&) override {
    return fail("the link opener is not registered");
  }
};

class UnavailableCredentials final : public desktop::CredentialStore {
 public:
  Result<std::string> read(std::string_view, std::string_view) override {
    return fail("no credential store");
  }
  Result<void> write(std::string_view, std::string_view, std::string_view) override {
    return fail("no credential store");
  }
};

}  // namespace

GtkAppHandle::GtkAppHandle(MainQueue& queue, std::function<void(int)> request_exit)
    : m_queue(queue), m_request_exit(std::move(request_exit)) {}

// The first window whose label matches wins; with no match the caller gets nullptr.
std::shared_ptr<desktop::Window> GtkAppHandle::get_window(std::string_view label) {
  std::lock_guard lock(m_mutex);
  for (const auto& window : m_windows)
    if (window->label() == label) return window;
  return nullptr;
}

desktop::Notifications& GtkAppHandle::notifications() {
  // A function-local static is built once, on the first call without a service, and shared by
  // every later such call.
  static UnavailableNotifications unavailable;
  return m_notifications ? *m_notifications : unavailable;
}

desktop::LinkOpener& GtkAppHandle::opener() {
  static UnavailableOpener unavailable;
  return m_opener ? *m_opener : unavailable;
}

desktop::CredentialStore& GtkAppHandle::credentials() {
  static UnavailableCredentials unavailable;
  return m_credentials ? *m_credentials : unavailable;
}

std::optional<desktop::RgbaImage> GtkAppHandle::default_window_icon() {
  return config::default_window_icon_image();
}

Result<void> GtkAppHandle::build_tray(desktop::TrayMenu menu,
                                      std::function<void(const std::string& id)> on_event) {
  // The lambda moves `menu` and `on_event` out of the caller's arguments, so both are spent by the
  // tray build.
  auto tray = call_on_main<std::shared_ptr<void>>(m_queue, [&menu, &on_event]() {
    return build_gtk_tray(std::move(menu), std::move(on_event));
  });
  if (!tray) return fail(tray.error());
  std::lock_guard lock(m_mutex);
  // The tray is kept only as an owning shared_ptr<void>, held here for the handle's lifetime.
  m_trays.push_back(std::move(*tray));
  return {};
}

void GtkAppHandle::run_on_main(std::function<void()> work) { m_queue.post(std::move(work)); }

void GtkAppHandle::exit(int code) {
  // The posted work captures `this`, so the handle must outlive it.
  m_queue.post([this, code] { m_request_exit(code); });
}

void GtkAppHandle::add_window(std::shared_ptr<GtkMainWindow> window) {
  std::lock_guard lock(m_mutex);
  m_windows.push_back(std::move(window));
}

void GtkAppHandle::remove_window(const std::string& label) {
  std::lock_guard lock(m_mutex);
  // Every window with this label goes, not just the first.
  std::erase_if(m_windows, [&](const auto& window) { return window->label() == label; });
}

std::vector<std::shared_ptr<GtkMainWindow>> GtkAppHandle::windows() const {
  std::lock_guard lock(m_mutex);
  // Returns a copy, so the caller can iterate while other threads change the list.
  return m_windows;
}

}  // namespace lunvor::shell::gtk
