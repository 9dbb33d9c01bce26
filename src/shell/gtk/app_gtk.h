#pragma once
// The application handle of the GTK backend: windows by label, the desktop
// services, the tray, posting to the main loop and exit. Safe to use from any
// thread; toolkit work always happens on the main thread.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "shell/gtk/main_queue.h"
#include "shell/gtk/window_gtk.h"
#include "shell/trusted_origin.h"

namespace lunvor::shell::gtk {

class GtkAppHandle final : public desktop::AppHandle {
 public:
  /// `request_exit` runs on the main thread and ends the event loop with a status.
  GtkAppHandle(MainQueue& queue, std::function<void(int)> request_exit);

  std::shared_ptr<desktop::Window> get_window(std::string_view label) override;
  desktop::Notifications& notifications() override;
  desktop::LinkOpener& opener() override;
  desktop::CredentialStore& credentials() override;
  /// The compiled-in 32 x 32 default window icon.
  std::optional<desktop::RgbaImage> default_window_icon() override;
  Result<void> build_tray(desktop::TrayMenu menu,
                          std::function<void(const std::string& id)> on_event) override;
  void run_on_main(std::function<void()> work) override;
  void exit(int code) override;
  void trust_server(std::string_view address, bool caller_may_change) override {
    if (m_trust_server) m_trust_server(address, caller_may_change);
  }
  bool is_trusted_page(std::string_view url) override {
    return m_trust && m_trust->is_trusted(url);
  }
  std::optional<std::string> confirmed_server_origin() override {
    return m_trust ? m_trust->confirmed_origin() : std::nullopt;
  }

  // Set while the shell builds the application (main thread, before any other
  // thread sees the handle).
  void set_notifications(std::unique_ptr<desktop::Notifications> service) {
    m_notifications = std::move(service);
  }
  void set_opener(std::unique_ptr<desktop::LinkOpener> service) { m_opener = std::move(service); }
  void set_credentials(std::shared_ptr<desktop::CredentialStore> store) {
    m_credentials = std::move(store);
  }
  void on_trust_server(std::function<void(std::string_view, bool)> handler) {
    m_trust_server = std::move(handler);
  }
  /// The shell's trust, which outlives the handle's use (main thread only).
  void set_trust(const TrustedOrigin* trust) { m_trust = trust; }

  void add_window(std::shared_ptr<GtkMainWindow> window);
  void remove_window(const std::string& label);
  std::vector<std::shared_ptr<GtkMainWindow>> windows() const;

 private:
  MainQueue& m_queue;
  std::function<void(int)> m_request_exit;
  std::unique_ptr<desktop::Notifications> m_notifications;
  std::unique_ptr<desktop::LinkOpener> m_opener;
  std::shared_ptr<desktop::CredentialStore> m_credentials;
  std::function<void(std::string_view, bool)> m_trust_server;  // main thread only
  const TrustedOrigin* m_trust = nullptr;                      // main thread only
  mutable std::mutex m_mutex;                                  // guards the two lists below
  std::vector<std::shared_ptr<GtkMainWindow>> m_windows;
  std::vector<std::shared_ptr<void>> m_trays;
};

}  // namespace lunvor::shell::gtk
