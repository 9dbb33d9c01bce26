#pragma once
// Every download of the web engine, decided by the app (main thread).
//
// Who: a download started while the local page or a trusted page is shown,
// from an address of a trusted origin (the user's own server), is saved
// without asking; any other one only when the user agrees in a save dialog
// that names the file and its host (one such dialog at a time; a download
// that asks while one is open is refused). Refused and cancelled downloads
// leave no file.
//
// Where and how: into the download folder (see download_folder), the engine
// writing into a private partial folder beside the target; only a complete
// response (its announced length reached) is moved to the first free name,
// never replacing a file. On failure, cancel, a short response, a full disk
// or quitting the partial folder goes; leftovers of a killed run are removed
// at the next start. A desktop notification tells the outcome of every
// download the user wanted; a click on a finished one shows the file.

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop.h"

namespace lunvor::shell::gtk {

/// Whether a download from `url` may be saved without asking: the page the
/// window shows is the local page or a trusted one, and `url` is of a
/// trusted origin (main thread).
using DownloadTrust = std::function<bool(std::string_view url)>;

/// Bounds of one download.
struct DownloadLimits {
  /// Largest file taken.
  uint64_t max_bytes = uint64_t{64} << 30;  // 64 GiB
  /// Room left free on the target's file system; a download that would take
  /// it is stopped.
  uint64_t keep_free_bytes = uint64_t{256} << 20;  // 256 MiB
  /// A download that receives nothing for this long is stopped.
  std::chrono::seconds stall{60};
  /// Downloads at the same time; a further one is refused.
  size_t max_active = 8;
};

class Downloads {
 public:
  /// Takes over the downloads of `context` (which must outlive cancel_all)
  /// and removes the leftovers of an earlier run from the download folder.
  /// Outcomes are told through `app`'s notifications.
  Downloads(WebKitWebContext* context, desktop::AppHandle& app, DownloadTrust trust,
            DownloadLimits limits = {});
  /// Removes the partial folders of the downloads that cancel_all stopped.
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  /// At quit: stops every download, closes an open save dialog and lets go
  /// of the engine's objects; nothing is notified.
  void cancel_all();

 private:
  struct Item;

  static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer item);
  static void on_received_data(WebKitDownload* download, guint64 length, gpointer item);
  static void on_failed(WebKitDownload* download, GError* error, gpointer item);
  static void on_finished(WebKitDownload* download, gpointer item);
  static void on_dialog_response(GtkDialog* dialog, gint response, gpointer item);
  static gboolean on_stall_check(gpointer self);

  void ask(Item& item);
  void begin(Item& item, const std::string& folder);
  /// Stops the download with `reason` (told to the user when they wanted it).
  void stop(Item& item, std::string reason);
  void conclude(Item& item);
  void forget(Item& item);
  bool trusted(std::string_view url) const;

  WebKitWebContext* m_context;
  desktop::AppHandle& m_app;
  DownloadTrust m_trust;
  DownloadLimits m_limits;
  std::string m_folder;
  std::map<WebKitDownload*, std::unique_ptr<Item>> m_items;
  bool m_dialog_open = false;
  guint m_stall_timer = 0;
  bool m_cancelled = false;
  std::vector<std::string> m_to_remove;  // partial folders left at cancel_all
};

}  // namespace lunvor::shell::gtk
