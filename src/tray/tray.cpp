// The tray menu of the application and the actions of its entries.

#include "tray/tray.h"

#include <utility>

#include "config/identity.h"
#include "platform/shell.h"
#include "window/window.h"
#include "wol/wol.h"

namespace lunvor {
namespace {

platform::TrayItem item(std::string id, std::string text, bool enabled = true) {
  return platform::TrayItem{std::move(id), std::move(text), enabled};
}

platform::TrayItem separator() { return platform::TrayItem{}; }

/// A navigation entry: on a server page, shows window `main` (without
/// unminimize or focus) and sets the page's path with `script`. The embedded
/// connection page has no such paths (the shell would show "asset not found"
/// with no way back), so there the window is only brought to the front and
/// stays on the page from which the user reaches the server.
void navigate(platform::AppHandle& app, std::string_view script) {
  auto window = app.get_window(kMainWindowLabel);
  if (!window) return;
  auto url = window->page_url();
  if (url && platform::is_local_url(*url)) {
    show_unminimize_focus(*window);
    return;
  }
  (void)window->show();
  (void)window->eval(std::string(script));
}

}  // namespace

platform::TrayMenu system_tray_menu(std::optional<platform::RgbaImage> icon) {
  platform::TrayMenu menu;
  menu.tooltip = std::string(config::kProductName);
  if (icon) menu.icon = std::move(*icon);
  // The status line is fixed text: nothing ever changes it after start-up.
  menu.items = {
      item("status", "🟢 Server: Verbunden", /*enabled=*/false),
      item("tally_plus_one", "⚡ Strichliste (+1)"),
      item("wol", "⚡ Wake-on-LAN senden"),
      separator(),
      item("open_chat", "💬 Chat"),
      item("open_files", "📁 Dateien"),
      item("open_knowledge", "📖 KnowledgeBase"),
      separator(),
      item("show_window", "Fenster anzeigen"),
      item("quit", "Beenden"),
  };
  return menu;
}

Result<void> build_system_tray(std::shared_ptr<platform::AppHandle> app, AppState& /*state*/) {
  platform::TrayMenu menu = system_tray_menu(app->default_window_icon());
  // The application owns the tray, so the handler holds the handle weakly
  // rather than keeping its owner alive.
  std::weak_ptr<platform::AppHandle> weak_app = app;
  return app->build_tray(std::move(menu), [weak_app](const std::string& id) {
    if (auto strong = weak_app.lock()) on_tray_menu_event(*strong, id);
  });
}

void on_tray_menu_event(platform::AppHandle& app, const std::string& id) {
  if (id == "tally_plus_one") {
    // Runs in the page as it is, hidden or not; the window stays as it is.
    if (auto window = app.get_window(kMainWindowLabel)) {
      (void)window->eval(std::string(kTallyScript));
    }
  } else if (id == "wol") {
    // The user gets no feedback either way.
    (void)send_magic_packet(kBroadcastMacWord);
  } else if (id == "open_chat") {
    navigate(app, kOpenChatScript);
  } else if (id == "open_files") {
    navigate(app, kOpenFilesScript);
  } else if (id == "open_knowledge") {
    navigate(app, kOpenKnowledgeScript);
  } else if (id == "show_window") {
    if (auto window = app.get_window(kMainWindowLabel)) show_unminimize_focus(*window);
  } else if (id == "quit") {
    app.exit(0);
  }
}

}  // namespace lunvor
