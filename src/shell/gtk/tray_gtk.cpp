// The tray icon through libayatana-appindicator: the menu as a GTK menu that
// the indicator exports over D-Bus, the icon as a PNG file in a private
// directory, and menu activations handed to the caller on the main thread.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstring>

#include "config/identity.h"
#include "shell/gtk/services.h"

namespace lunvor::shell::gtk {
namespace {

/// Everything the tray owns; released when the last handle goes.
struct GtkTray {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::string icon_dir;
  std::string icon_path;
  std::function<void(const std::string&)> on_event;
  std::vector<std::unique_ptr<std::string>> ids;  // stable addresses for the signal data

  ~GtkTray() {
    if (indicator) g_object_unref(indicator);
    if (menu) g_object_unref(menu);
    if (!icon_path.empty()) g_unlink(icon_path.c_str());
    if (!icon_dir.empty()) g_rmdir(icon_dir.c_str());
  }
};

struct Activation {
  GtkTray* tray;
  const std::string* id;
};

void on_item_activate(GtkMenuItem* item, gpointer data) {
  // The disabled status line cannot be chosen, whatever a tray host sends.
  if (!gtk_widget_is_sensitive(GTK_WIDGET(item))) return;
  auto* activation = static_cast<Activation*>(data);
  // Menu activations arrive on the main thread, where the handler runs.
  if (activation->tray->on_event) activation->tray->on_event(*activation->id);
}

/// Writes the RGBA pixels as a PNG into a new directory only this user can
/// read; hosts of the tray load the icon from that path.
Result<void> write_icon(GtkTray& tray, const desktop::RgbaImage& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != size_t{icon.width} * icon.height * 4) {
    return fail("the tray icon is not a complete RGBA image");
  }
  std::string templ = std::string(g_get_user_runtime_dir()) + "/lunvor-tray-XXXXXX";
  g_mkdir_with_parents(g_get_user_runtime_dir(), 0700);
  if (!g_mkdtemp_full(templ.data(), 0700)) {
    return fail("cannot create a directory for the tray icon: " + std::string(g_strerror(errno)));
  }
  tray.icon_dir = templ;
  std::string path = templ + "/lunvor-tray.png";
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("cannot write the tray icon: " + message);
  }
  tray.icon_path = path;
  return {};
}

}  // namespace

Result<std::shared_ptr<void>> build_gtk_tray(desktop::TrayMenu menu,
                                             std::function<void(const std::string&)> on_event) {
  if (!gdk_display_get_default()) return fail("the tray needs an open display");
  auto tray = std::make_shared<GtkTray>();
  tray->on_event = std::move(on_event);
  if (!menu.icon.rgba.empty()) {
    if (auto written = write_icon(*tray, menu.icon); !written) return fail(written.error());
  }

  tray->menu = gtk_menu_new();
  g_object_ref_sink(tray->menu);
  for (const desktop::TrayItem& item : menu.items) {
    GtkWidget* widget = nullptr;
    if (item.is_separator()) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      tray->ids.push_back(std::make_unique<std::string>(item.id));
      auto* activation = new Activation{tray.get(), tray->ids.back().get()};
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(&on_item_activate), activation,
          [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags{});
    }
    if (!widget) return fail("cannot create the tray menu entry " + item.id);
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), widget);
    gtk_widget_show(widget);
  }

  std::string indicator_id(config::kIdentifier);
  tray->indicator = app_indicator_new(indicator_id.c_str(), tray->icon_path.c_str(),
                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!tray->indicator) return fail("cannot create the tray icon");
  if (!tray->icon_path.empty()) {
    app_indicator_set_icon_full(tray->indicator, tray->icon_path.c_str(), menu.tooltip.c_str());
  }
  app_indicator_set_title(tray->indicator, menu.tooltip.c_str());
  app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::shared_ptr<void>(tray);
}

}  // namespace lunvor::shell::gtk
