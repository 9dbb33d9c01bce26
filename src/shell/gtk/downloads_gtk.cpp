#include "shell/gtk/downloads_gtk.h"

#include <sys/stat.h>

#include <optional>

#include "shell/download_files.h"
#include "shell/gtk/gobject_ptr.h"

namespace lunvor::shell::gtk {

namespace {

constexpr const char* kFinishedTitle = "Download abgeschlossen";
constexpr const char* kFailedTitle = "Download fehlgeschlagen";
// Why a download that needs the user's agreement was refused. The window
// closed to the tray and the minimised one are told alike: either way the
// user cannot be asked.
constexpr const char* kHiddenReason =
    "Das Fenster ist geschlossen oder minimiert; gespeichert wird nur, was Sie im Fenster "
    "bestätigen.";
constexpr const char* kDialogOpenReason = "Ein anderer Download wartet auf Ihre Antwort.";
constexpr const char* kAskingStoppedReason =
    "Nach Ihrem Abbruch fragt die Seite erst wieder, wenn Sie eine Seite laden.";
constexpr const char* kTooManyReason = "Zu viele Downloads gleichzeitig.";
// How often the downloads are looked at for a stall.
constexpr guint kStallCheckSeconds = 5;
// How often the free space is looked at while data comes in.
constexpr uint64_t kSpaceCheckBytes = uint64_t{16} << 20;

std::string text_or_empty(const char* text) { return text ? text : ""; }

/// The address whose origin a download comes from: a blob address counts as
/// the page address inside it.
std::string_view source_address(std::string_view url) {
  if (url.starts_with("blob:")) url.remove_prefix(5);
  return url;
}

/// "host" or "host:port" of `url`; empty when it has no host.
std::string host_part(std::string_view url) {
  std::string address(url);
  std::string host;
  if (GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    host = text_or_empty(g_uri_get_host(uri));
    if (!host.empty() && g_uri_get_port(uri) > 0) host += ":" + std::to_string(g_uri_get_port(uri));
    g_uri_unref(uri);
  }
  return host;
}

/// The host a download is told by, in its dialog and notices: that of its
/// address (of the page address inside a blob address); for an address with
/// no host of its own (data:, about:, a blob of an opaque origin) that of
/// `page`, the page shown when it started, which is who asks.
std::string host_of(std::string_view url, std::string_view page) {
  std::string host = host_part(source_address(url));
  if (host.empty()) host = host_part(page);
  return host.empty() ? "unbekannter Herkunft" : host;
}

/// The desktop's download folder when one is configured, else nothing.
std::optional<std::string_view> configured_download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!folder) return std::nullopt;
  return std::string_view(folder);
}

/// Creates `folder` when it is missing.
bool ensure_folder(const std::string& folder) {
  return g_mkdir_with_parents(folder.c_str(), 0755) == 0;
}

std::string size_text(uint64_t bytes) { return std::to_string(bytes >> 30) + " GiB"; }

/// Whether `window` is minimised, as GTK last heard from the window manager.
bool minimised(GtkWidget* window) {
  GdkWindow* surface = gtk_widget_get_window(window);
  return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED);
}

/// The window of the view that started `download` while it is shown; nothing
/// when it is hidden (in the tray), minimised or not there at all: a dialog
/// would stand on the desktop with no window behind it.
GtkWindow* shown_window_of(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!GTK_IS_WINDOW(top) || !gtk_widget_get_visible(top) || minimised(top)) return nullptr;
  return GTK_WINDOW(top);
}

}  // namespace

struct Downloads::Item {
  Downloads* owner = nullptr;
  GObjectPtr<WebKitDownload> download;
  std::string url;             // the address asked for
  std::string host;            // "host" or "host:port" of the address, as the user is told
  bool own_page = false;       // started while the user's own page was shown
  bool own_allowance = false;  // counted among the user's own server's downloads
  bool user_started = false;   // started by the user's click or key on a link
  bool decided = false;        // its response came and decide-destination ran
  bool silent = false;         // saved without asking
  bool wanted = false;         // the user wants it: saved silently or agreed in the dialog
  bool tell_refusal = false;   // refused before it began, and the user is to know
  std::string name;            // the safe file name
  std::string folder;
  std::string partial;         // the partial folder, once writing
  uint64_t announced = 0;      // the response's announced length, 0 when none
  bool length_counts = false;  // the announced length is that of the file
  std::string failure;         // why it was stopped, once stopped
  GtkWidget* dialog = nullptr;
  GtkWidget* dialog_parent = nullptr;  // the window the dialog stands on, while it is open
  gint64 last_data = 0;                // monotonic time of its start or last data, in microseconds
  uint64_t next_space_check = 0;
};

Downloads::Downloads(WebKitWebContext* context, desktop::AppHandle& app, DownloadTrust trust,
                     DownloadLimits limits)
    : m_context(context),
      m_app(app),
      m_trust(std::move(trust)),
      m_limits(limits),
      m_refusal_notices(limits.refusal_notice_gap) {
  m_folder = download_folder(configured_download_folder(), text_or_empty(g_get_home_dir()));
  remove_leftover_partials(m_folder);
  g_signal_connect(m_context, "download-started", G_CALLBACK(on_started), this);
}

Downloads::~Downloads() {
  cancel_all();
  for (const std::string& partial : m_to_remove) remove_partial_folder(partial);
}

void Downloads::cancel_all() {
  if (m_cancelled) return;
  m_cancelled = true;
  g_signal_handlers_disconnect_by_data(m_context, this);
  if (m_view) {
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    m_view = nullptr;
  }
  if (m_stall_timer) g_source_remove(m_stall_timer);
  m_stall_timer = 0;
  for (auto& [download, item] : m_items) {
    g_signal_handlers_disconnect_by_data(download, item.get());
    close_dialog(*item);
    webkit_download_cancel(download);
    if (!item->partial.empty()) m_to_remove.push_back(item->partial);
  }
  m_items.clear();
}

void Downloads::follow(WebKitWebView* view) {
  if (m_cancelled || m_view) return;
  m_view = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&m_view));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_navigation), this);
  g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_load_started), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

bool Downloads::trusted(std::string_view url) const {
  return !url.empty() && m_trust.trusted_origin(source_address(url));
}

bool Downloads::own_page_shown() const { return !m_shown.empty() && m_trust.own_page(m_shown); }

gboolean Downloads::on_navigation(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* self = static_cast<Downloads*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // Frames ask too: the main-frame load that starts next tells whether this
  // was its navigation.
  if (action && webkit_navigation_action_is_user_gesture(action)) {
    self->m_user_navigation =
        text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  }
  return FALSE;  // decided elsewhere
}

void Downloads::on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                         WebKitURIRequest* request, gpointer data) {
  if (resource != webkit_web_view_get_main_resource(view)) return;  // not a main-frame page
  auto* self = static_cast<Downloads*>(data);
  const std::string address = text_or_empty(webkit_uri_request_get_uri(request));
  self->m_user_loading = !self->m_user_navigation.empty() && address == self->m_user_navigation;
  // The user's navigation is kept while its load runs: a response that is a
  // file makes it a download, matched in on_started.
  if (!self->m_user_loading) self->m_user_navigation.clear();
}

void Downloads::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<Downloads*>(data);
  self->m_shown = text_or_empty(webkit_web_view_get_uri(view));
  // A page the user loaded, or their own page, may ask again; a page that
  // navigates by itself may not.
  if (self->m_user_loading || self->own_page_shown()) self->m_asking_stopped = false;
  self->m_user_loading = false;
  self->m_user_navigation.clear();
}

void Downloads::on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<Downloads*>(data);
  auto item = std::make_unique<Item>();
  Item* raw = item.get();
  raw->owner = self;
  raw->download.reset(WEBKIT_DOWNLOAD(g_object_ref(download)));
  raw->url = text_or_empty(webkit_uri_request_get_uri(webkit_download_get_request(download)));
  raw->host = host_of(raw->url, self->m_shown);
  // Judged by the page shown as it starts.
  raw->own_page = self->own_page_shown();
  raw->silent = raw->own_page && self->trusted(raw->url);
  raw->own_allowance = raw->silent;
  // The user's last click or key on a link (in the page shown or one of its
  // frames) that went to this address and turned into a download, not into
  // a page: the user loading a page. Taken once; the load it started
  // commits nothing.
  if (!self->m_user_navigation.empty() && raw->url == self->m_user_navigation) {
    raw->user_started = true;
    self->m_user_navigation.clear();
    self->m_user_loading = false;
  }
  raw->last_data = g_get_monotonic_time();
  raw->name = std::string(kFallbackFileName);
  // Never the engine's default: it may delete a file of the same name.
  webkit_download_set_allow_overwrite(download, FALSE);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), raw);
  g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), raw);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), raw);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), raw);
  // The user's own server's downloads have an allowance of their own: no
  // other host's downloads, however many and however slow, take it.
  const bool too_many = self->running(raw->own_allowance) >= self->m_limits.max_active;
  self->m_items.emplace(download, std::move(item));
  if (too_many) {
    // Refused before its response: the name is not known yet, only the host.
    self->refuse(*raw, kTooManyReason, raw->own_page || !shown_window_of(download));
    return;
  }
  self->watch_stalls();
}

size_t Downloads::running(bool own_allowance) const {
  size_t count = 0;
  for (const auto& [download, item] : m_items) {
    if (item->failure.empty() && item->own_allowance == own_allowance) ++count;
  }
  return count;
}

gboolean Downloads::on_decide_destination(WebKitDownload* download, gchar* suggested,
                                          gpointer data) {
  auto& item = *static_cast<Item*>(data);
  Downloads& self = *item.owner;
  item.decided = true;
  item.name = safe_file_name(text_or_empty(suggested));
  if (WebKitURIResponse* response = webkit_download_get_response(download)) {
    // After a redirect the data comes from elsewhere: that must be trusted too.
    if (item.silent && !self.trusted(text_or_empty(webkit_uri_response_get_uri(response))))
      item.silent = false;
    item.announced = webkit_uri_response_get_content_length(response);
    // With a content coding the announced length is that of the coded data.
    const char* coding = nullptr;
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response))
      coding = soup_message_headers_get_one(headers, "Content-Encoding");
    item.length_counts =
        item.announced > 0 && (!coding || g_ascii_strcasecmp(coding, "identity") == 0);
  }
  // A refusal of the user's own page is always told; one of another page
  // only when the window was hidden (the user cannot see why nothing came).
  GtkWindow* window = shown_window_of(download);
  if (item.silent) {
    item.wanted = true;
    self.begin(item, self.m_folder);
  } else if (!window) {
    self.refuse(item, kHiddenReason, true);
  } else if (self.m_dialog_open) {
    self.refuse(item, kDialogOpenReason, item.own_page);  // one dialog at a time
  } else if (self.m_asking_stopped && !item.user_started) {
    self.refuse(item, kAskingStoppedReason, item.own_page);
  } else {
    // After a cancel only the user's own click or key on a link asks; the
    // page's own downloads stay refused until the user loads a page, and a
    // cancel of this dialog stops the asking again.
    self.ask(item, window);
  }
  return TRUE;  // the destination is ours, set now or once the user agreed
}

void Downloads::ask(Item& item, GtkWindow* parent) {
  m_dialog_open = true;
  const std::string title = "Datei von " + item.host + " speichern?";
  item.dialog =
      gtk_file_chooser_dialog_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Abbrechen",
                                  GTK_RESPONSE_CANCEL, "_Speichern", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(item.dialog);
  // A name that is taken gets a number; nothing is replaced, so no question.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
  if (ensure_folder(m_folder)) gtk_file_chooser_set_current_folder(chooser, m_folder.c_str());
  gtk_file_chooser_set_current_name(chooser, item.name.c_str());
  gtk_window_set_modal(GTK_WINDOW(item.dialog), TRUE);
  g_signal_connect(item.dialog, "response", G_CALLBACK(on_dialog_response), &item);
  // A window closed to the tray or minimised takes its question with it,
  // also when the window manager's word on it comes only now.
  item.dialog_parent = GTK_WIDGET(parent);
  g_signal_connect(item.dialog_parent, "hide", G_CALLBACK(on_dialog_parent_hidden), &item);
  g_signal_connect(item.dialog_parent, "window-state-event", G_CALLBACK(on_dialog_parent_state),
                   &item);
  gtk_widget_show(item.dialog);
  if (minimised(item.dialog_parent)) on_dialog_parent_hidden(item.dialog_parent, &item);
}

void Downloads::on_dialog_parent_hidden(GtkWidget*, gpointer data) {
  auto& item = *static_cast<Item*>(data);
  Downloads& self = *item.owner;
  self.close_dialog(item);
  self.refuse(item, kHiddenReason, true);
}

gboolean Downloads::on_dialog_parent_state(GtkWidget* window, GdkEventWindowState* event,
                                           gpointer item) {
  if (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) on_dialog_parent_hidden(window, item);
  return FALSE;  // the window's own handlers see it too
}

void Downloads::close_dialog(Item& item) {
  if (item.dialog_parent) g_signal_handlers_disconnect_by_data(item.dialog_parent, &item);
  item.dialog_parent = nullptr;
  if (!item.dialog) return;
  gtk_widget_destroy(item.dialog);
  item.dialog = nullptr;
  m_dialog_open = false;
}

void Downloads::on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  auto& item = *static_cast<Item*>(data);
  Downloads& self = *item.owner;
  std::string chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    chosen = text_or_empty(filename);
    g_free(filename);
  }
  self.close_dialog(item);
  if (chosen.empty()) {
    // Cancelled: no file, nothing to tell, and no more questions until the
    // user loads a page.
    self.m_asking_stopped = true;
    self.stop(item, "cancelled");
    return;
  }
  gchar* folder = g_path_get_dirname(chosen.c_str());
  gchar* name = g_path_get_basename(chosen.c_str());
  item.name = safe_file_name(text_or_empty(name));
  item.wanted = true;
  std::string target = text_or_empty(folder);
  g_free(folder);
  g_free(name);
  self.begin(item, target);
}

void Downloads::begin(Item& item, const std::string& folder) {
  item.folder = folder;
  if (item.announced > m_limits.max_bytes) {
    stop(item, "Die Datei ist größer als " + size_text(m_limits.max_bytes) + ".");
    return;
  }
  if (!ensure_folder(folder)) {
    stop(item, "Der Ordner " + folder + " kann nicht angelegt werden.");
    return;
  }
  if (auto free = free_bytes(folder); free && item.announced + m_limits.keep_free_bytes > *free) {
    stop(item, "Nicht genug freier Speicherplatz.");
    return;
  }
  auto partial = make_partial_folder(folder);
  if (!partial) {
    stop(item, "Die Datei kann in " + folder + " nicht angelegt werden.");
    return;
  }
  item.partial = *partial;
  item.last_data = g_get_monotonic_time();
  item.next_space_check = kSpaceCheckBytes;
  webkit_download_set_destination(item.download.get(), partial_data_path(item.partial).c_str());
  watch_stalls();
}

void Downloads::watch_stalls() {
  if (!m_stall_timer)
    m_stall_timer = g_timeout_add_seconds(kStallCheckSeconds, on_stall_check, this);
}

void Downloads::on_received_data(WebKitDownload* download, guint64, gpointer data) {
  auto& item = *static_cast<Item*>(data);
  Downloads& self = *item.owner;
  if (!item.failure.empty()) return;
  item.last_data = g_get_monotonic_time();
  const uint64_t total = webkit_download_get_received_data_length(download);
  if (total > self.m_limits.max_bytes) {
    self.stop(item, "Die Datei ist größer als " + size_text(self.m_limits.max_bytes) + ".");
  } else if (item.length_counts && total > item.announced) {
    self.stop(item, "Der Server sandte mehr Daten als angekündigt.");
  } else if (total >= item.next_space_check) {
    item.next_space_check = total + kSpaceCheckBytes;
    if (auto free = free_bytes(item.folder); free && *free < self.m_limits.keep_free_bytes)
      self.stop(item, "Nicht genug freier Speicherplatz.");
  }
}

gboolean Downloads::on_stall_check(gpointer data) {
  auto* self = static_cast<Downloads*>(data);
  const gint64 now = g_get_monotonic_time();
  const gint64 limit = std::chrono::microseconds(self->m_limits.stall).count();
  const std::string seconds = std::to_string(self->m_limits.stall.count());
  // Every download counts from its start, before its response too: one whose
  // server never answers frees its place after the limit. One waiting for
  // the user's answer in the dialog does not run (its clock starts again when
  // it begins).
  std::vector<Item*> stalled;
  bool watching = false;
  for (auto& [download, item] : self->m_items) {
    if (!item->failure.empty() || item->dialog) continue;
    watching = true;
    if (now - item->last_data > limit) stalled.push_back(item.get());
  }
  for (Item* item : stalled) {
    if (item->decided) {
      self->stop(*item, "Seit " + seconds + " Sekunden kommen keine Daten mehr.");
    } else {
      // Told as a refusal is: the user cannot see why nothing came.
      self->refuse(*item, "Der Server antwortet seit " + seconds + " Sekunden nicht.",
                   item->own_page || !shown_window_of(item->download.get()));
    }
  }
  if (watching) return G_SOURCE_CONTINUE;
  self->m_stall_timer = 0;
  return G_SOURCE_REMOVE;
}

void Downloads::stop(Item& item, std::string reason) {
  if (!item.failure.empty()) return;
  item.failure = std::move(reason);
  webkit_download_cancel(item.download.get());  // "failed" follows
}

void Downloads::refuse(Item& item, std::string reason, bool tell) {
  item.tell_refusal = tell;
  stop(item, std::move(reason));
}

void Downloads::on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto& item = *static_cast<Item*>(data);
  if (item.failure.empty()) {
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION)) {
      item.failure = "Die Datei konnte nicht geschrieben werden.";
    } else if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR,
                               WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
      item.failure = "Abgebrochen.";
    } else {
      item.failure = "Die Verbindung zum Server brach ab.";
    }
  }
  item.owner->conclude(item);
}

void Downloads::on_finished(WebKitDownload* download, gpointer data) {
  auto& item = *static_cast<Item*>(data);
  Downloads& self = *item.owner;
  if (!item.failure.empty() || item.partial.empty()) {  // "failed" came first
    if (item.failure.empty()) item.failure = "Abgebrochen.";
    self.conclude(item);
    return;
  }
  // The engine calls a response that ended early finished too: only one
  // that reached its announced length is whole. Without an announced length
  // a cut is not told apart from the end here when the close itself ends the
  // response, or when a chunked one closes where a chunk ends: the engine
  // gives no sign of it (see the header); a cut inside a chunk arrives as
  // "failed".
  const std::string data_path = partial_data_path(item.partial);
  struct stat info {};
  const bool written = stat(data_path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  const uint64_t received = webkit_download_get_received_data_length(download);
  if (!written) {
    item.failure = "Die Datei konnte nicht geschrieben werden.";
  } else if (item.length_counts && (static_cast<uint64_t>(info.st_size) != item.announced ||
                                    received != item.announced)) {
    item.failure = "Die Übertragung endete vor dem Ende der Datei.";
  } else if (auto moved = move_to_free_name(data_path, item.folder, item.name); !moved) {
    item.failure = "Die Datei kann in " + item.folder + " nicht abgelegt werden.";
  } else {
    remove_partial_folder(item.partial);
    gchar* base = g_path_get_basename(moved->c_str());
    (void)self.m_app.notifications().show_about_file(kFinishedTitle, text_or_empty(base), *moved);
    g_free(base);
    self.forget(item);
    return;
  }
  self.conclude(item);
}

void Downloads::conclude(Item& item) {
  close_dialog(item);
  if (!item.partial.empty()) remove_partial_folder(item.partial);
  if (item.wanted) {
    (void)m_app.notifications().show(kFailedTitle, item.name + ": " + item.failure);
  } else if (item.tell_refusal && m_refusal_notices.due(NoticeGate::Clock::now())) {
    (void)m_app.notifications().show(kFailedTitle,
                                     item.name + " von " + item.host + ": " + item.failure);
  }
  forget(item);
}

void Downloads::forget(Item& item) {
  WebKitDownload* download = item.download.get();
  g_signal_handlers_disconnect_by_data(download, &item);
  m_items.erase(download);  // `item` is gone
}

}  // namespace lunvor::shell::gtk
