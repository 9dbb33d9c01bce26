// The tray menu of the application and the actions of its entries.

#include "tray/tray.h"

#include <utility>

#include "config/identity.h"
#include "shell/shell.h"
#include "window/window.h"
#include "wol/wol.h"

namespace lunvor {
namespace {

desktop::TrayItem item(std::string id, std::string text, bool enabled = true) {
  return desktop::TrayItem{std::move(id), std::move(text), enabled};
}

desktop::TrayItem separator() { return desktop::TrayItem{}; }

/// A navigation entry to the application path `path` ("/chat"), which
/// `script` sets in the page. On the server's own pages (trusted ones) it
/// shows window `main` (without unminimize or focus) and runs the script. The
/// embedded connection page has no such paths (the shell would show "asset
/// not found" with no way back), so there the window is only brought to the
/// front and stays on the page from which the user reaches the server. On any
/// other page (a foreign site, reached by a link) the path of that page is
/// not the user's server, and the page may hold its script busy (a dialog
/// in a loop), so the window loads the confirmed server's address natively.
void navigate(desktop::AppHandle& app, std::string_view script, std::string_view path) {
  auto window = app.get_window(kMainWindowLabel);
  if (!window) return;
  auto url = window->page_url();
  if (url && shell::is_local_url(*url)) {
    show_unminimize_focus(*window);
    return;
  }
  (void)window->show();
  if (url && app.is_trusted_page(*url)) {
    (void)window->eval(std::string(script));
  } else if (auto origin = app.confirmed_server_origin()) {
    (void)window->load_url(*origin + std::string(path));
  }
}

}  // namespace

desktop::TrayMenu system_tray_menu(std::optional<desktop::RgbaImage> icon) {
  desktop::TrayMenu menu;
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

Result<void> build_system_tray(std::shared_ptr<desktop::AppHandle> app) {
  desktop::TrayMenu menu = system_tray_menu(app->default_window_icon());
  // The application owns the tray, so the handler holds the handle weakly
  // rather than keeping its owner alive.
  std::weak_ptr<desktop::AppHandle> weak_app = app;
  return app->build_tray(std::move(menu), [weak_app](const std::string& id) {
    if (auto strong = weak_app.lock()) on_tray_menu_event(*strong, id);
  });
}

void on_tray_menu_event(desktop::AppHandle& app, const std::string& id) {
  if (id == "tally_plus_one") {
    // Runs in the page as it is, hidden or not; the window stays as it is.
    if (auto window = app.get_window(kMainWindowLabel)) {
      (void)window->eval(std::string(kTallyScript));
    }
  } else if (id == "wol") {
    // The user gets no feedback either way.
    (void)send_magic_packet(kBroadcastMacWord);
  } else if (id == "open_chat") {
    navigate(app, kOpenChatScript, "/chat");
  } else if (id == "open_files") {
    navigate(app, kOpenFilesScript, "/files");
  } else if (id == "open_knowledge") {
    navigate(app, kOpenKnowledgeScript, "/knowledge");
  } else if (id == "show_window") {
    if (auto window = app.get_window(kMainWindowLabel)) show_unminimize_focus(*window);
  } else if (id == "quit") {
    app.exit(0);
  }
}

}  // namespace lunvor
