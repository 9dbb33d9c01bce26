/*
 * Wraps one GTK toplevel window and the webview inside it. create applies the settings, connects
 * the delete, focus and destroy signals with the raw object as their data, and shows the window.
 * Those handlers turn window changes into WindowEvents for the handler set by on_window_event, and
 * on_destroy marks the object gone and clears its widget pointers. Public requests go through
 * request or call_on_main: the work runs at once on the main thread, or is posted through
 * MainQueue with a shared_ptr that keeps the object alive until it runs. The atomic m_gone lets
 * any thread refuse work once the window is destroyed.
 */
#include "shell/gtk/window_gtk.h"

#include <gdk/gdkx.h>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/navigation_policy.h"

namespace lunvor::shell::gtk {

namespace {
constexpr const char* kGone = "window is gone";

/// The X server's current time, so that the window manager accepts a focus
/// request as recent; the toolkit's current-time value elsewhere.
guint32 focus_timestamp(GtkWidget* window) {
  // The GDK window is null until the toplevel is realized; then the toolkit's current-time value
  // is used.
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
  return GDK_CURRENT_TIME;
}
}  // namespace

std::shared_ptr<GtkMainWindow> GtkMainWindow::create(const config::WindowConfig& settings,
                                                     WebKitWebView* view, MainQueue& queue,
                                                     std::function<void()> on_destroyed) {
  // Must be owned by a shared_ptr from the start, because request and the getters call
  // shared_from_this.
  std::shared_ptr<GtkMainWindow> self(
      new GtkMainWindow(settings.label, queue, std::move(on_destroyed)));
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  self->m_window = GTK_WIDGET(window);
  self->m_view = view;

  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(settings.width),
                              static_cast<int>(settings.height));
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_deletable(window, settings.closable);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
  gtk_window_set_keep_above(window, settings.always_on_top);
  gtk_window_set_keep_below(window, settings.always_on_bottom);
  gtk_window_set_accept_focus(window, settings.focusable);
  gtk_window_set_focus_on_map(window, settings.focus);
  // Geometry hints are set only when at least one bound is given.
  if (settings.min_width || settings.min_height || settings.max_width || settings.max_height) {
    GdkGeometry geometry{};
    int hints = 0;
    if (settings.min_width || settings.min_height) {
      // A missing minimum side defaults to 0, so giving only min_width = 400 gives a minimum of
      // 400 by 0.
      geometry.min_width = static_cast<int>(settings.min_width.value_or(0));
      geometry.min_height = static_cast<int>(settings.min_height.value_or(0));
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (settings.max_width || settings.max_height) {
      // A missing maximum side defaults to G_MAXSHORT (32767), so giving only max_width = 800
      // gives a maximum of 800 by 32767.
      geometry.max_width = static_cast<int>(settings.max_width.value_or(G_MAXSHORT));
      geometry.max_height = static_cast<int>(settings.max_height.value_or(G_MAXSHORT));
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }
  // Centering takes precedence; an explicit position is applied only when both x and y are given.
  if (settings.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  } else if (settings.x && settings.y) {
    gtk_window_move(window, static_cast<int>(*settings.x), static_cast<int>(*settings.y));
  }

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Each handler gets the raw object pointer as its data, not a shared_ptr.
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), self.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), self.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), self.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), self.get());

  // The view is shown first, so it appears together with the window when the window is shown.
  gtk_widget_show(GTK_WIDGET(view));
  if (settings.maximized) gtk_window_maximize(window);
  if (settings.fullscreen) gtk_window_fullscreen(window);
  // A window whose settings say it is not visible is still created and filled; show() reveals it
  // later.
  if (settings.visible) gtk_widget_show(GTK_WIDGET(window));
  return self;
}

GtkMainWindow::~GtkMainWindow() = default;

Result<void> GtkMainWindow::request(std::function<void(GtkMainWindow&)> op) {
  // Refused on the calling thread when the window is already gone. Posted work checks again when
  // it runs, because the window may be destroyed in the meantime.
  if (m_gone) return fail(kGone);
  if (m_queue.on_main_thread()) {
    op(*this);
    return {};
  }
  // The captured shared_ptr keeps the object alive until the posted work has run.
  auto self = shared_from_this();
  if (!m_queue.post([self, op = std::move(op)] {
        if (!self->m_gone) op(*self);
      })) {
    // post returns false once the main loop has ended, so the work will never run.
    return fail("the main loop has ended");
  }
  return {};
}

bool GtkMainWindow::visible() const { return m_window && gtk_widget_get_visible(m_window); }

Result<void> GtkMainWindow::show() {
  return request([](GtkMainWindow& w) { gtk_widget_show(w.m_window); });
}

Result<void> GtkMainWindow::hide() {
  return request([](GtkMainWindow& w) { gtk_widget_hide(w.m_window); });
}

Result<void> GtkMainWindow::unminimize() {
  return request([](GtkMainWindow& w) { gtk_window_deiconify(GTK_WINDOW(w.m_window)); });
}

Result<void> GtkMainWindow::set_focus() {
  return request([](GtkMainWindow& w) {
    gtk_window_present_with_time(GTK_WINDOW(w.m_window), focus_timestamp(w.m_window));
  });
}

Result<void> GtkMainWindow::set_icon(desktop::RgbaImage image) {
  // Checked before posting, so the caller gets the error directly. For example, a 16×16 icon needs
  // exactly 1024 bytes; the first factor is widened to size_t, so the product is computed in
  // size_t.
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != size_t{image.width} * image.height * 4) {
    return fail("icon pixels do not match its size");
  }
  return request([image = std::move(image)](GtkMainWindow& w) {
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    // The pixels are 8 bits per sample with alpha and width × 4 bytes per row, matching the length
    // checked above.
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4)));
    gtk_window_set_icon(GTK_WINDOW(w.m_window), pixbuf.get());
    g_bytes_unref(bytes);
  });
}

Result<void> GtkMainWindow::eval(std::string script) {
  return request([script = std::move(script)](GtkMainWindow& w) {
    // Fire and forget: there is no callback, so the script's result and any error are dropped.
    webkit_web_view_evaluate_javascript(w.m_view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

Result<void> GtkMainWindow::load_url(std::string url) {
  return request([url = std::move(url)](GtkMainWindow& w) { leave_page_for(w.m_view, url); });
}

Result<bool> GtkMainWindow::is_focused() {
  auto self = shared_from_this();
  return call_on_main<bool>(m_queue, [self]() -> Result<bool> {
    // The gone check and the GTK query both run on the main thread, inside the work passed to
    // call_on_main.
    if (self->m_gone) return fail(kGone);
    return gtk_window_is_active(GTK_WINDOW(self->m_window)) != FALSE;
  });
}

Result<std::string> GtkMainWindow::page_url() {
  auto self = shared_from_this();
  return call_on_main<std::string>(m_queue, [self]() -> Result<std::string> {
    if (self->m_gone) return fail(kGone);
    const char* uri = webkit_web_view_get_uri(self->m_view);
    // A view that has loaded nothing has a null URI, which becomes an empty string.
    return std::string(uri ? uri : "");
  });
}

void GtkMainWindow::on_window_event(std::function<void(desktop::WindowEvent&)> handler) {
  // The handler is only ever assigned on the main thread, where emit reads it.
  if (m_queue.on_main_thread()) {
    m_handler = std::move(handler);
    return;
  }
  auto self = shared_from_this();
  m_queue.post(
      [self, handler = std::move(handler)]() mutable { self->m_handler = std::move(handler); });
}

void GtkMainWindow::replace_view(const std::function<WebKitWebView*()>& make_view) {
  if (!m_window) return;
  // Focus is recorded before the old view is destroyed, because it is lost with the widget.
  const bool had_focus = m_view && gtk_widget_has_focus(GTK_WIDGET(m_view));
  // The old view goes first: whatever follows "the window's view" (the
  // downloads among it) lets go of it before the new one is made.
  if (m_view) gtk_widget_destroy(GTK_WIDGET(m_view));
  // Cleared before make_view runs, so code reached from it sees no view rather than a destroyed
  // one.
  m_view = nullptr;
  m_view = make_view();
  gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
  gtk_widget_show(GTK_WIDGET(m_view));
  if (had_focus) gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

void GtkMainWindow::destroy() {
  if (m_window) gtk_widget_destroy(m_window);
}

void GtkMainWindow::add_shortcut(guint key, GdkModifierType modifiers,
                                 std::function<void()> action) {
  if (!m_window) return;
  // The window's accelerators come before its focus widget, the webview.
  GObjectPtr<GtkAccelGroup> accels(gtk_accel_group_new());  // the window holds it too
  // The action lives on the heap for as long as the closure; the destroy notify deletes it.
  // Returning TRUE marks the key as handled, so the webview does not get it.
  GClosure* closure = g_cclosure_new(
      G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return TRUE;
      }),
      new std::function<void()>(std::move(action)),
      [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); });
  gtk_accel_group_connect(accels.get(), key, modifiers, GTK_ACCEL_VISIBLE, closure);
  gtk_window_add_accel_group(GTK_WINDOW(m_window), accels.get());
}

void GtkMainWindow::emit(desktop::WindowEvent::Kind kind, bool* prevented) {
  // The event is not prevented unless the handler prevents it; prevented is given only for close
  // requests.
  desktop::WindowEvent event(kind);
  if (m_handler) m_handler(event);
  if (prevented) *prevented = event.close_prevented();
}

gboolean GtkMainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  bool prevented = false;
  static_cast<GtkMainWindow*>(data)->emit(desktop::WindowEvent::Kind::CloseRequested, &prevented);
  return prevented ? TRUE : FALSE;  // TRUE keeps the window
}

gboolean GtkMainWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkMainWindow*>(data)->emit(desktop::WindowEvent::Kind::Focused, nullptr);
  // FALSE lets GTK's default focus handling continue.
  return FALSE;
}

gboolean GtkMainWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkMainWindow*>(data)->emit(desktop::WindowEvent::Kind::Unfocused, nullptr);
  return FALSE;
}

void GtkMainWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  // The flag and the pointers are set before the callback, so the callback already sees the window
  // as gone.
  self->m_gone = true;
  self->m_window = nullptr;
  self->m_view = nullptr;
  if (self->m_on_destroyed) self->m_on_destroyed();
}

}  // namespace lunvor::shell::gtk
