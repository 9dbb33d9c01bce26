// A bare WebKitGTK window that shows the embedded connection page the way a
// plain browser would: the same asset table and local scheme as the app, but
// no page scripts and no bridge. Ends on SIGTERM or when its window closes.

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "config/embedded_assets.h"
#include "shell/gtk/web_engine_gtk.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  using namespace lunvor;
  static const config::EmbeddedAssets assets = config::EmbeddedAssets::compiled_in();
  auto engine = shell::gtk::WebEngine::create("lunvor-plain-viewer", assets);
  if (!engine) return 1;
  WebKitWebView* view = (*engine)->create_view({}, false, {});

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Lunvor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_widget_destroyed), &window);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  webkit_web_view_load_uri(view, shell::local_url("index.html").c_str());
  gtk_widget_show_all(window);
  gtk_main();
  // Like the app: let the web engine's helpers end, and write what they hold.
  if (GTK_IS_WIDGET(window)) gtk_widget_destroy(window);
  engine->reset();
  shell::gtk::WebEngine::wait_for_helpers_to_end(std::chrono::seconds(3));
  return 0;
}
