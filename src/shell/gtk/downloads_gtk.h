#pragma once
// Every download of the web engine, decided by the app (main thread).
//
// Who: a download started while the window shows the user's own page (the
// local page or a page of a trusted origin), from an address of a trusted
// origin, is saved without asking; any other one only when the user agrees in
// a save dialog that names the file and its host (for a data:, about: or
// opaque blob: address, the host of the page shown when it started). The
// dialog is asked for only while the window is shown (not hidden in the tray,
// not minimised, as GTK reports the window's state), one at a time, and not
// again after the user cancelled one until the user loads a page: a
// main-frame page they started by a click or key, or the user's own page.
// Meanwhile a download that the user's own click or key on a link started
// (matched at its start against the address of their last navigation with
// a user gesture) still asks, the user loading a page; the page's own
// downloads stay refused, and a cancel of that dialog stops the asking again.
// A page never lifts the stop by itself. A download that would need a
// dialog otherwise is refused. Hiding or
// minimising the window closes an open dialog; that download is refused.
//
// How many and how long: at most max_active downloads of the user's own
// server (those saved without asking, counted at their start) and, apart
// from them, max_active of every other page and host together run at once; a
// further one is refused before its response, so its notice names the host
// but not the file. A download that receives nothing for the stall limit,
// its response headers included, is stopped and frees its place; the time
// the user takes to answer the dialog does not count.
//
// Told: a refusal (and the stop of a download whose response never came)
// when the window was hidden or minimised or the download came from the
// user's own page, at most one such notice every 5 seconds. Refused and
// cancelled downloads leave no file.
//
// Where and how: into the download folder (see download_folder), the engine
// writing into a private partial folder beside the target; only a response
// that the engine calls finished and that reached its announced length, if
// it announced one, is moved to the first free name, never replacing a file.
// On failure, cancel, a short response, a full disk or quitting the partial
// folder goes; leftovers of a killed run are removed at the next start. A
// desktop notification tells the outcome of every download the user wanted
// and the refusals named above; a click on a finished one shows the file.
//
// What the engine cannot tell: a response without an announced length whose
// connection closes early can look whole. Where the close itself ends the
// response (no length, no chunks) no cut can show at all; a chunked one whose
// connection closes where a chunk ends (before the last, empty chunk) looks
// whole too, as its network library takes the close for the end of the body.
// Either way the download reports "finished" with no "failed" and no length
// to compare with, and the shortened file is kept. A cut inside a chunk, or
// short of an announced length, fails as it should.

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
#include "shell/download_files.h"

namespace lunvor::shell::gtk {

/// What the shell knows about pages and origins (main thread).
struct DownloadTrust {
  /// Whether the page at `page_url` is the user's own: the local page or a
  /// page of a trusted origin.
  std::function<bool(std::string_view page_url)> own_page;
  /// Whether `url` is of a trusted origin.
  std::function<bool(std::string_view url)> trusted_origin;
};

/// Bounds of the downloads.
struct DownloadLimits {
  /// Largest file taken.
  uint64_t max_bytes = uint64_t{64} << 30;  // 64 GiB
  /// Room left free on the target's file system; a download that would take
  /// it is stopped.
  uint64_t keep_free_bytes = uint64_t{256} << 20;  // 256 MiB
  /// A download that receives nothing for this long (from its start, so
  /// also no response) is stopped.
  std::chrono::seconds stall{60};
  /// Downloads at the same time, of the user's own server and of every
  /// other page apart; a further one is refused.
  size_t max_active = 8;
  /// Shortest time between two notices of refused downloads.
  std::chrono::seconds refusal_notice_gap{5};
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

  /// Follows the pages of `view`, the window's one view (the page shown,
  /// and which page loads the user started); downloads are judged by them.
  /// `view` may go before this object.
  void follow(WebKitWebView* view);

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
  static void on_dialog_parent_hidden(GtkWidget* window, gpointer item);
  static gboolean on_dialog_parent_state(GtkWidget* window, GdkEventWindowState* event,
                                         gpointer item);
  static gboolean on_stall_check(gpointer self);
  static gboolean on_navigation(WebKitWebView* view, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer self);
  static void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                       WebKitURIRequest* request, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  void ask(Item& item, GtkWindow* parent);
  void begin(Item& item, const std::string& folder);
  /// Starts the stall check unless it runs.
  void watch_stalls();
  /// Downloads not yet stopped in the user's own server's allowance (true)
  /// or in that of every other download (false).
  size_t running(bool own_allowance) const;
  /// Stops the download with `reason` (told to the user when they wanted it).
  void stop(Item& item, std::string reason);
  /// Refuses a download that has not begun, with `reason`; `tell` makes it a
  /// notice to the user (rate-limited).
  void refuse(Item& item, std::string reason, bool tell);
  void close_dialog(Item& item);
  void conclude(Item& item);
  void forget(Item& item);
  bool trusted(std::string_view url) const;
  bool own_page_shown() const;

  WebKitWebContext* m_context;
  desktop::AppHandle& m_app;
  DownloadTrust m_trust;
  DownloadLimits m_limits;
  std::string m_folder;
  std::map<WebKitDownload*, std::unique_ptr<Item>> m_items;
  bool m_dialog_open = false;
  // The followed view (cleared by GLib when it goes) and its pages.
  WebKitWebView* m_view = nullptr;
  std::string m_shown;            // the page the window shows (its committed address)
  std::string m_user_navigation;  // where the user's last click or key navigates (until its
                                  // page commits or it becomes a download)
  bool m_user_loading = false;    // the main-frame load under way is the user's
  // Set when the user cancels a save dialog: no dialog until the user loads
  // a page, but for a download that the user's click or key started.
  bool m_asking_stopped = false;
  NoticeGate m_refusal_notices;  // refusals told, at most one every refusal_notice_gap
  guint m_stall_timer = 0;
  bool m_cancelled = false;
  std::vector<std::string> m_to_remove;  // partial folders left at cancel_all
};

}  // namespace lunvor::shell::gtk
