// The GTK backend's shell: builds the application from the ShellBuilder and
// the application context, runs the GLib main loop and ends the process.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "os/single_instance.h"
#include "shell/bridge_router.h"
#include "shell/gtk/app_gtk.h"
#include "shell/gtk/downloads_gtk.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/main_queue.h"
#include "shell/gtk/memory_ceiling_gtk.h"
#include "shell/gtk/navigation_policy.h"
#include "shell/gtk/recovery_gtk.h"
#include "shell/gtk/script_dialogs_gtk.h"
#include "shell/gtk/secret_store.h"
#include "shell/gtk/services.h"
#include "shell/gtk/web_engine_gtk.h"
#include "shell/gtk/window_gtk.h"
#include "shell/service_commands.h"
#include "shell/shell.h"
#include "shell/trusted_origin.h"
#include "updater/restart.h"

namespace lunvor::shell {

namespace {

using gtk::GtkAppHandle;
using gtk::GtkMainWindow;
using gtk::MainQueue;
using gtk::WebEngine;

[[noreturn]] void fatal(const std::string& error) {
  std::fprintf(stderr, "error while running Lunvor desktop application: %s\n", error.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

class GtkShell {
 public:
  GtkShell(ShellBuilder builder, config::AppContext context)
      : m_builder(std::move(builder)), m_context(std::move(context)) {}

  [[noreturn]] void run();

 private:
  /// One configured window: what its views are made with, and its recovery,
  /// which outlives each view. Lives as long as the shell.
  struct WindowSlot {
    std::string label;
    std::string connection_page;
    std::weak_ptr<gtk::GtkMainWindow> window;
    std::unique_ptr<gtk::WindowRecovery> recovery;
  };

  void init_services();
  void create_windows();
  /// A new view for `slot`'s window with everything the window's view
  /// carries: the bridge, the navigation policy, the trust's following of its
  /// main-frame navigations, the recovery, the memory watch and the
  /// downloads' following. It loads nothing yet.
  WebKitWebView* make_view(WindowSlot& slot);
  /// Puts a new view in `slot`'s window in place of the old one, which goes
  /// with its pages and session history, and loads `url` in it.
  void replace_view(WindowSlot& slot, const std::string& url);
  /// Recovers `view` whenever one of the engine's processes is stopped or
  /// its own ends, and ends a process that passes the memory ceiling.
  void watch_web_process(WebKitWebView* view, WindowSlot& slot);
  void on_bridge_message(const std::string& label, std::string text,
                         std::unique_ptr<desktop::Responder> responder);
  /// Whether the page at `url` may use the bridge: the local page or a
  /// page of a trusted origin.
  bool page_may_call(std::string_view url) const {
    return is_local_url(url) || m_trust.is_trusted(url);
  }
  // Main-frame navigations, as the trust follows them: a new main-frame
  // request, each HTTP redirect of it, its end.
  static void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                       WebKitURIRequest* request, gpointer self);
  static void on_main_request_sent(WebKitWebResource* resource, WebKitURIRequest* request,
                                   WebKitURIResponse* redirected_response, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  Result<void> restart_into(const std::string& executable);
  void request_exit(int code);
  [[noreturn]] void finish();

  ShellBuilder m_builder;
  config::AppContext m_context;
  std::shared_ptr<shell::gtk::GtkAppHandle> m_app;
  std::unique_ptr<shell::gtk::WebEngine> m_engine;
  std::unique_ptr<shell::gtk::Downloads> m_downloads;
  std::unique_ptr<os::SingleInstanceGuard> m_instance_guard;
  // Main thread only. Trust is process-wide; the navigation it follows is
  // that of the one application window.
  TrustedOrigin m_trust;
  std::string m_committed_url;            // the page the window shows
  const void* m_main_resource = nullptr;  // the main-frame request under way (compared only)
  std::vector<std::unique_ptr<WindowSlot>> m_slots;
  std::shared_ptr<updater::UpdaterCommands> m_updater;
  bool m_start_hidden = false;
  GMainLoop* m_loop = nullptr;
  int m_exit_code = 0;
  bool m_exiting = false;
};

void GtkShell::run() {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    fatal(std::string("failed to initialize GTK: cannot open display: ") +
          (display ? display : ""));
  }
  g_set_prgname("lunvor-desktop");
  m_start_hidden = updater::take_start_hidden();
  g_set_application_name(m_context.config.product_name.c_str());
  shell::gtk::MainQueue& queue = shell::gtk::MainQueue::get();
  queue.bind_current_thread();
  m_loop = g_main_loop_new(nullptr, FALSE);
  m_app =
      std::make_shared<shell::gtk::GtkAppHandle>(queue, [this](int code) { request_exit(code); });
  m_app->set_credentials(m_builder.credential_store);
  m_app->on_trust_server([this](std::string_view address, bool caller_may_change) {
    m_trust.on_set_server_origin(caller_may_change, address);
  });
  m_app->set_trust(&m_trust);

  init_services();

  auto engine = shell::gtk::WebEngine::create(m_context.config.identifier, *m_context.assets);
  if (!engine) fatal(engine.error());
  m_engine = std::move(*engine);
  // Saved without asking: from the user's own server while the local page
  // or a trusted page is shown.
  m_downloads = std::make_unique<shell::gtk::Downloads>(
      m_engine->context(), *m_app,
      shell::gtk::DownloadTrust{[this](std::string_view page) { return page_may_call(page); },
                                [this](std::string_view url) { return m_trust.is_trusted(url); }});

  // The default icon of every window: the 32 x 32 default window icon.
  const config::RawImage& icon = m_context.default_window_icon;
  if (icon.rgba.size() == size_t{icon.width} * icon.height * 4 && icon.width > 0) {
    GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    gtk::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
    gtk_window_set_default_icon(pixbuf.get());
    g_bytes_unref(bytes);
  }

  // A termination request from the system asks the application to exit.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal_number,
        [](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  }

  // Once the loop runs: the configured windows, then the setup step.
  queue.post([this] {
    create_windows();
    if (m_builder.setup) {
      if (auto ready = m_builder.setup(m_app); !ready) fatal(ready.error());
    }
  });
  g_main_loop_run(m_loop);
  finish();
}

void GtkShell::init_services() {
  for (Service service : m_builder.services) {
    switch (service) {
      case Service::SingleInstance: {
        std::weak_ptr<shell::gtk::GtkAppHandle> weak = m_app;
        HandoverHandler handover = m_builder.handover;
        os::InstanceClaim claim = os::claim_single_instance(m_context.config.identifier);
        if (claim.handed_over) {
          std::fflush(nullptr);
          std::_Exit(0);  // handed over to the running instance
        }
        // Without a guard (no private directory, or an instance that could not
        // be reached) this launch starts normally.
        if (claim.guard) {
          m_instance_guard = std::move(claim.guard);
          m_instance_guard->start([weak, handover](std::vector<std::string> args, std::string cwd) {
            if (auto app = weak.lock(); app && handover) handover(*app, args, cwd);
          });
        }
        break;
      }
      case Service::LinkOpener:
        m_app->set_opener(shell::gtk::make_link_opener(MainQueue::get()));
        break;
      case Service::Notifications:
        m_app->set_notifications(shell::gtk::make_notifications(m_context.config.product_name));
        break;
      case Service::Updater: {
        auto commands = updater::make_updater_commands(
            m_context.config, m_context.package_info.version, m_builder.update_channel, m_app,
            [this](const std::string& executable) { return restart_into(executable); });
        if (!commands) fatal(commands.error());
        m_updater = std::move(*commands);
        break;
      }
    }
  }
}

void GtkShell::create_windows() {
  for (config::WindowConfig settings : m_context.config.windows) {
    // A restart after an update keeps the window hidden when it was.
    if (m_start_hidden) settings.visible = false;
    std::string label = settings.label;
    auto& slot = *m_slots.emplace_back(std::make_unique<WindowSlot>());
    slot.label = label;
    slot.connection_page = local_url(settings.url);
    gtk::RecoveryHooks hooks;
    hooks.pages = [this, &slot] {
      CrashRecovery::Pages pages;
      pages.shown = m_committed_url;
      pages.shown_may_call = page_may_call(m_committed_url);
      if (!m_trust.origins().empty()) pages.confirmed_origin = m_trust.origins().front();
      pages.connection_page = slot.connection_page;
      return pages;
    };
    hooks.notify = [this](const std::string& line) {
      (void)m_app->notifications().show(m_context.config.product_name, line);
    };
    hooks.replace_view = [this, &slot](const std::string& url) { replace_view(slot, url); };
    slot.recovery = std::make_unique<gtk::WindowRecovery>(std::move(hooks));

    WebKitWebView* view = make_view(slot);
    auto window = shell::gtk::GtkMainWindow::create(settings, view, shell::gtk::MainQueue::get(),
                                                    [this, label] {
                                                      m_app->remove_window(label);
                                                      if (m_app->windows().empty())
                                                        request_exit(0);  // the last window is gone
                                                    });
    slot.window = window;
    // The application menu's quit command in its usual Linux form: Ctrl+Q in
    // the window ends the application as the tray's "Beenden" does. Closing
    // the window stays a hide.
    window->add_shortcut(GDK_KEY_q, GDK_CONTROL_MASK, [this] { m_app->exit(0); });
    m_app->add_window(window);
    shell::gtk::load_app_url(view, slot.connection_page);
  }
}

WebKitWebView* GtkShell::make_view(WindowSlot& slot) {
  WebKitWebView* view = m_engine->create_view(
      m_context.page_scripts, m_context.config.global_page_interface,
      [this, label = slot.label](WebKitWebView*, std::string text,
                                 std::unique_ptr<desktop::Responder> responder) {
        on_bridge_message(label, std::move(text), std::move(responder));
      },
      // The same opener as the page's openUrl; a failure has no one to tell.
      [this](std::string url) { (void)m_app->opener().open_url(url); });
  // Web content never reaches the local page (navigation_policy.h).
  shell::gtk::install_navigation_policy(view, [this] { return page_may_call(m_committed_url); });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_load_started), this);
  watch_web_process(view, slot);
  m_downloads->follow(view);
  // A page's alert, confirm and prompt in the app's own bounded dialog.
  shell::gtk::handle_script_dialogs(view);
  return view;
}

void GtkShell::replace_view(WindowSlot& slot, const std::string& url) {
  auto window = slot.window.lock();
  if (!window || !window->view()) return;
  WebKitWebView* old = window->view();
  // The old view's main-frame navigation, if one was under way, ends with it.
  g_signal_handlers_disconnect_by_data(old, this);
  if (m_main_resource) {
    m_main_resource = nullptr;
    m_trust.on_main_frame_navigation_ended();
  }
  WebKitWebView* view = nullptr;
  window->replace_view([&] { return view = make_view(slot); });
  shell::gtk::load_app_url(view, url);
}

void GtkShell::watch_web_process(WebKitWebView* view, WindowSlot& slot) {
  slot.recovery->follow(view);
  // The window acts once the watch's call has returned: replacing the view
  // ends the watch that calls.
  auto later = [](std::function<void()> action) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(action)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  };
  gtk::MemoryWatchEvents events;
  events.stopped = [later, &slot](gtk::StoppedProcess process) {
    later([&slot, process] { slot.recovery->on_watch_stopped(process); });
  };
  events.app_over_ceiling = [later, &slot] {
    later([&slot] { slot.recovery->on_app_over_ceiling(); });
  };
  gtk::watch_web_content_memory(view, std::move(events));
}

void GtkShell::on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                        WebKitURIRequest*, gpointer data) {
  if (resource != webkit_web_view_get_main_resource(view)) return;  // not a main-frame page
  auto* self = static_cast<GtkShell*>(data);
  self->m_main_resource = resource;
  self->m_trust.on_main_frame_navigation();
  g_signal_connect(resource, "sent-request", G_CALLBACK(on_main_request_sent), self);
}

void GtkShell::on_main_request_sent(WebKitWebResource* resource, WebKitURIRequest* request,
                                    WebKitURIResponse* redirected_response, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  // Sent again after a server's HTTP redirect: the response is the redirect.
  if (!redirected_response || resource != self->m_main_resource) return;
  const char* from = webkit_uri_response_get_uri(redirected_response);
  const char* to = webkit_uri_request_get_uri(request);
  self->m_trust.on_main_frame_redirect(from ? from : "", to ? to : "");
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    self->m_committed_url = uri ? uri : "";
  }
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) {  // finished: also failed
    self->m_main_resource = nullptr;
    self->m_trust.on_main_frame_navigation_ended();
  }
}

void GtkShell::on_bridge_message(const std::string& label, std::string text,
                                 std::unique_ptr<desktop::Responder> responder) {
  auto message = read_page_message(text);
  if (!message) {
    responder->reject(message.error());
    return;
  }
  desktop::BridgeCall call;
  call.command = std::move(message->command);
  call.args = std::move(message->args);
  call.window_label = label;
  call.webview_label = label;  // one webview per window, labelled like it
  // The page that posted the call, not whatever the window shows or loads
  // by the time the message arrives.
  call.page_url = std::move(message->page_url);
  call.local_page = is_local_url(call.page_url);
  call.origin_trusted = !call.local_page && m_trust.is_trusted(call.page_url);

  const config::AccessControl& access = *m_context.runtime_authority;
  std::vector<CommandHandler> handlers = m_builder.command_handlers;
  handlers.push_back(
      [&access](const desktop::BridgeCall& c, desktop::AppHandle& app, desktop::Responder& r) {
        return handle_service_command(c, app, r, access.global_scope("opener"));
      });
  if (m_updater) {
    handlers.push_back(
        [updater = m_updater](const desktop::BridgeCall& c, desktop::AppHandle&,
                              desktop::Responder& r) { return updater->handle(c, r); });
  }
  route_bridge_call(call, access, handlers, *m_app, *responder);
}

Result<void> GtkShell::restart_into(const std::string& executable) {
  bool hidden = true;
  for (const auto& window : m_app->windows()) {
    if (window->label() == "main" && window->visible()) hidden = false;
  }
  // The new version must become the first instance, not hand over to this one.
  m_instance_guard.reset();
  LUNVOR_TRY(updater::start_new_version(executable, hidden));
  request_exit(0);
  return {};
}

void GtkShell::request_exit(int code) {
  if (m_exiting) return;
  m_exiting = true;
  m_exit_code = code;
  g_main_loop_quit(m_loop);
}

void GtkShell::finish() {
  shell::gtk::MainQueue::get().close();
  if (m_downloads) m_downloads->cancel_all();
  for (const auto& window : m_app->windows()) window->destroy();
  m_engine.reset();
  // The web engine's helpers write what they still hold (local storage among
  // it) as they end; leaving before them would lose it.
  shell::gtk::WebEngine::wait_for_helpers_to_end(std::chrono::seconds(3));
  m_downloads.reset();  // unfinished downloads' files go once the helpers are gone
  std::fflush(nullptr);
  std::_Exit(m_exit_code);
}

}  // namespace

void run_shell(ShellBuilder builder, config::AppContext context) {
  // Lives until the process ends; the loop and its callbacks refer to it.
  auto* shell = new GtkShell(std::move(builder), std::move(context));
  shell->run();
}

std::unique_ptr<desktop::CredentialStore> make_credential_store() {
  return shell::gtk::make_secret_store();
}

}  // namespace lunvor::shell
