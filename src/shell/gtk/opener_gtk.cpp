// The link opener: hands a URL to the desktop's default handler through GIO,
// and shows files in the desktop's file manager through its D-Bus interface
// org.freedesktop.FileManager1. Its GIO work runs on the main thread, whoever
// calls: the file manager's answer then also arrives on the main loop (a D-Bus
// answer arrives on the calling thread's own context), and so does the launch
// that falls back to the folder.

#include <gio/gio.h>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/main_queue.h"
#include "shell/gtk/services.h"

namespace lunvor::shell::gtk {
namespace {

/// How long the file manager may take to answer (it may be started for the
/// call) before the containing folder is opened instead.
constexpr int kShowItemsTimeoutMs = 15000;

Result<void> launch_default_for_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "no default handler for " + uri;
    g_clear_error(&error);
    return fail(message);
  }
  return {};
}

/// The URI of the folder that holds `file` (the root holds itself).
std::string containing_folder_uri(GFile* file) {
  GObjectPtr<GFile> parent(g_file_get_parent(file));
  char* uri = g_file_get_uri(parent ? parent.get() : file);
  std::string out = uri;
  g_free(uri);
  return out;
}

/// The answer of ShowItems arrives on the main loop; a failure (no file
/// manager on the bus, an error, the time limit) opens the folder instead.
void on_show_items_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> folder_uri(static_cast<std::string*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  g_clear_error(&error);
  (void)launch_default_for_uri(*folder_uri);
}

/// Asks the file manager to show `path`, or opens its folder when there is no
/// session bus (main thread).
Result<void> show_item(const std::string& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  char* uri = g_file_get_uri(file.get());
  std::string folder_uri = containing_folder_uri(file.get());
  file.reset();

  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) {
    g_free(uri);
    return launch_default_for_uri(folder_uri);
  }
  const char* uris[] = {uri, nullptr};
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kShowItemsTimeoutMs, nullptr, &on_show_items_reply,
                         new std::string(std::move(folder_uri)));
  g_free(uri);
  return {};
}

class GioLinkOpener final : public desktop::LinkOpener {
 public:
  explicit GioLinkOpener(MainQueue& queue) : m_queue(queue) {}

  Result<void> open_url(const std::string& url) override {
    return call_on_main<void>(m_queue, [url] { return launch_default_for_uri(url); });
  }

  Result<void> reveal_item(const std::string& path) override {
    if (m_queue.on_main_thread()) return show_item(path);
    // On its way once posted: a later failure has no one to tell.
    if (!m_queue.post([path] { (void)show_item(path); })) return fail("the main loop has ended");
    return {};
  }

 private:
  MainQueue& m_queue;
};

}  // namespace

std::unique_ptr<desktop::LinkOpener> make_link_opener(MainQueue& queue) {
  return std::make_unique<GioLinkOpener>(queue);
}

}  // namespace lunvor::shell::gtk
