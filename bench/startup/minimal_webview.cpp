// The baseline of the start-up benchmark: the least a GTK + WebKitGTK
// program needs to show a page in a centred 1280 x 800 window. The page is
// the file given as the first argument, served from a custom scheme so that
// it has an origin with local storage, like the app's embedded page; an
// http(s) address instead is loaded as it is (a server's page).
//
//   bench_minimal_webview <page.html | http://...>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static void serve(WebKitURISchemeRequest* request, gpointer page_path) {
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(static_cast<const char*>(page_path), &contents, &length, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, length, g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), "text/html");
  g_object_unref(stream);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "page", serve, argv[1], nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Minimal");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  const bool address =
      g_str_has_prefix(argv[1], "http://") || g_str_has_prefix(argv[1], "https://");
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
                           address ? argv[1] : "page://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
