#include "shell/gtk/script_dialogs_gtk.h"

#include <gtk/gtk.h>

#include <cstring>
#include <list>
#include <string>
#include <string_view>

#include "shell/dialog_text.h"

namespace lunvor::shell::gtk {

namespace {

// The title says that the words are the page's, not the app's. It names no
// host: the page's address is that of the top frame, and the dialog may come
// from a frame of another site inside it.
constexpr const char* kTitle = "Nachricht der Seite";
constexpr const char* kDataKey = "lunvor-script-dialogs";
/// Height in pixels above which the text scrolls instead of growing the dialog.
constexpr int kMaxTextHeight = 400;
/// Width of the text in pixels; it wraps there.
constexpr int kTextWidth = 420;

/// The part of a page's text that a dialog shows; reads no more of it than
/// that needs.
std::string shown_text(const char* text) {
  if (!text) return {};
  return bounded_dialog_text(std::string_view(text, strnlen(text, dialog_text_bytes_needed())));
}

class ScriptDialogs;

/// One dialog a page asked for; answered exactly once.
struct Asked {
  ScriptDialogs* owner = nullptr;
  WebKitScriptDialog* request = nullptr;  // our reference, until answered
  GtkWidget* dialog = nullptr;            // while it is shown
  GtkWidget* entry = nullptr;             // a prompt's field, while shown
};

class ScriptDialogs {
 public:
  explicit ScriptDialogs(WebKitWebView* view) : m_view(view) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  }

  ~ScriptDialogs() {  // the view is going: nothing can be shown on it any more
    cancel_all();
    watch_window(nullptr);
  }

  static void destroy(gpointer data) { delete static_cast<ScriptDialogs*>(data); }

 private:
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer data) {
    if (webkit_script_dialog_get_dialog_type(request) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
      return FALSE;  // the engine's own
    auto* self = static_cast<ScriptDialogs*>(data);
    self->m_asked.push_back(Asked{self, webkit_script_dialog_ref(request)});
    self->watch_window(window_of(self->m_view));
    if (self->window_shown()) self->show(self->m_asked.back());
    return TRUE;  // answered later, by the user or as cancelled
  }

  static void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    static_cast<ScriptDialogs*>(data)->cancel_all();
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Another page in the view: the page that asked is gone (a page waiting
    // for its answer cannot commit a new one in its own process).
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<ScriptDialogs*>(data)->cancel_all();
  }

  static void on_window_hidden(GtkWidget*, gpointer data) {
    static_cast<ScriptDialogs*>(data)->cancel_shown();
  }

  static gboolean on_window_mapped(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<ScriptDialogs*>(data)->show_waiting();
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<ScriptDialogs*>(data);
    if (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) {
      self->cancel_shown();
    } else {
      self->show_waiting();
    }
    return FALSE;
  }

  static void on_response(GtkDialog*, gint response, gpointer data) {
    auto* asked = static_cast<Asked*>(data);
    asked->owner->answer(*asked, response == GTK_RESPONSE_OK);
  }

  static GtkWindow* window_of(WebKitWebView* view) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  }

  /// Follows `window`'s hiding, minimising and showing again (and no other's).
  void watch_window(GtkWindow* window) {
    if (window == m_window) return;
    if (m_window) {
      g_signal_handlers_disconnect_by_data(m_window, this);
      g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    }
    m_window = window;
    if (!m_window) return;
    g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    g_signal_connect(m_window, "hide", G_CALLBACK(on_window_hidden), this);
    g_signal_connect(m_window, "map-event", G_CALLBACK(on_window_mapped), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_window_state), this);
  }

  /// Whether the window is on the screen: shown and not minimised.
  bool window_shown() const {
    if (!m_window || !gtk_widget_get_visible(GTK_WIDGET(m_window)) ||
        !gtk_widget_get_mapped(GTK_WIDGET(m_window))) {
      return false;
    }
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(m_window));
    return window && !(gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED);
  }

  void show(Asked& asked) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(asked.request);
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
    gtk_window_set_transient_for(GTK_WINDOW(dialog), m_window);
    // Not modal: the window keeps taking its close request.
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(content), 12);
    gtk_box_set_spacing(GTK_BOX(content), 12);

    // A text view, not a label: it lays out a long text in a fraction of
    // the time a wrapping label takes (a label with 10,000 characters of
    // one word took seconds, a text view a few hundred milliseconds).
    const std::string message = shown_text(webkit_script_dialog_get_message(asked.request));
    GtkWidget* text = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(text), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(text), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text), GTK_WRAP_WORD_CHAR);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(text)), message.c_str(),
                             static_cast<gint>(message.size()));
    gtk_widget_set_size_request(text, kTextWidth, -1);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), kMaxTextHeight);
    gtk_container_add(GTK_CONTAINER(scroller), text);
    gtk_box_pack_start(GTK_BOX(content), scroller, TRUE, TRUE, 0);

    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
      asked.entry = gtk_entry_new();
      const std::string text =
          shown_text(webkit_script_dialog_prompt_get_default_text(asked.request));
      gtk_entry_set_text(GTK_ENTRY(asked.entry), text.c_str());
      gtk_entry_set_activates_default(GTK_ENTRY(asked.entry), TRUE);
      gtk_box_pack_start(GTK_BOX(content), asked.entry, FALSE, FALSE, 0);
    }
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_Abbrechen", GTK_RESPONSE_CANCEL);
    GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // The field, else the button, so that Return answers.
    gtk_window_set_focus(GTK_WINDOW(dialog), asked.entry ? asked.entry : ok);

    asked.dialog = dialog;
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), &asked);
    gtk_widget_show_all(dialog);
  }

  /// Answers `asked` (OK or cancelled), closes its dialog and forgets it.
  void answer(Asked& asked, bool ok) {
    switch (webkit_script_dialog_get_dialog_type(asked.request)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(asked.request, ok);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Without a text set, the page's prompt() gets null, as for a cancel.
        if (ok && asked.entry)
          webkit_script_dialog_prompt_set_text(asked.request,
                                               gtk_entry_get_text(GTK_ENTRY(asked.entry)));
        break;
      default:
        break;
    }
    if (asked.dialog) {
      g_signal_handlers_disconnect_by_data(asked.dialog, &asked);
      gtk_widget_destroy(asked.dialog);
    }
    webkit_script_dialog_close(asked.request);
    webkit_script_dialog_unref(asked.request);
    m_asked.remove_if([&](const Asked& a) { return &a == &asked; });
  }

  /// Answers every shown dialog as cancelled; those still waiting go on waiting.
  void cancel_shown() {
    for (auto it = m_asked.begin(); it != m_asked.end();) {
      Asked& asked = *it++;  // answer() removes it
      if (asked.dialog) answer(asked, false);
    }
  }

  void cancel_all() {
    while (!m_asked.empty()) answer(m_asked.front(), false);
  }

  void show_waiting() {
    if (!window_shown()) return;
    for (Asked& asked : m_asked) {
      if (!asked.dialog) show(asked);
    }
  }

  WebKitWebView* m_view;
  GtkWindow* m_window = nullptr;  // the view's window, weak
  std::list<Asked> m_asked;       // stable addresses: the dialogs' signals hold them
};

}  // namespace

void handle_script_dialogs(WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), kDataKey, new ScriptDialogs(view),
                         &ScriptDialogs::destroy);
}

}  // namespace lunvor::shell::gtk
