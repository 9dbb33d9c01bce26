/*
 * Sets up one WebKit context whose website data and cache live in per-identifier directories,
 * registers the local scheme that answers requests from embedded assets, and builds webviews wired
 * to the native bridge and to link handling. create must succeed before create_view, which uses
 * the context it stores; serve_asset gets the assets through the user data given when the scheme
 * is registered. A bridge message enters through on_script_message, which wraps WebKit's reply in
 * a main-thread responder and passes the text and responder to the view's MessageSink. Navigation
 * decisions go through on_decide_policy and browser_link. Each signal's heap data is deleted by
 * its matching free function when the handler is disconnected.
 */
#include "shell/gtk/web_engine_gtk.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "config/embedded_data.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/main_queue.h"
#include "shell/gtk/main_thread_responder.h"
#include "shell/gtk/memory_ceiling_gtk.h"
#include "shell/gtk/navigation_policy.h"
#include "shell/shell.h"

namespace lunvor::shell::gtk {

namespace {

/// The name of the native message handler and of the private script world
/// that alone can reach it.
constexpr const char* kHandlerName = "lunvor";
// Used both to inject the relay and to register the handler; the two uses must name the same
// world, or the relay cannot reach the handler.
constexpr const char* kBridgeWorld = "lunvor-bridge";

/// The engine's side of one bridge message's answer, WebKit's reply object: a
/// value travels as its JSON text (the relay parses it), an error as the
/// rejection's message. Main thread only (main_thread_responder.h).
class ScriptReplyChannel final : public ReplyChannel {
 public:
  // Takes a reference on both the reply and the context so they stay valid until the answer is
  // sent; the context is needed to build the string value in return_value.
  ScriptReplyChannel(WebKitScriptMessageReply* reply, JSCContext* context)
      : m_reply(webkit_script_message_reply_ref(reply)),
        m_context(JSC_CONTEXT(g_object_ref(context))) {}
  // Releases the reference the constructor took; the reply is boxed, so it is released with its
  // own unref call rather than g_object_unref.
  ~ScriptReplyChannel() override { webkit_script_message_reply_unref(m_reply); }
  void return_value(const std::string& json_text) override {
    GObjectPtr<JSCValue> value(jsc_value_new_string(m_context.get(), json_text.c_str()));
    webkit_script_message_reply_return_value(m_reply, value.get());
  }
  void return_error(const std::string& message) override {
    webkit_script_message_reply_return_error_message(m_reply, message.c_str());
  }

 private:
  WebKitScriptMessageReply* m_reply;  // a boxed reference, not a GObject
  GObjectPtr<JSCContext> m_context;
};

// The handler is connected on the content manager, not on the view, so this carries the view that
// the sink is told about.
struct ViewBinding {
  WebKitWebView* view;
  MessageSink sink;
};

// The responder is built before the type check, so even a malformed message gets an answer.
// Returning TRUE tells WebKit this handler has taken charge of the reply.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* binding = static_cast<ViewBinding*>(data);
  auto responder = make_main_thread_responder(
      MainQueue::get(), std::make_unique<ScriptReplyChannel>(reply, jsc_value_get_context(value)));
  if (!jsc_value_is_string(value)) {
    responder->reject("malformed bridge message");
    return TRUE;
  }
  // The returned text is newly allocated and must be released with g_free; a null result becomes
  // an empty message.
  char* text = jsc_value_to_string(value);
  std::string message(text ? text : "");
  g_free(text);
  binding->sink(binding->view, std::move(message), std::move(responder));
  return TRUE;
}

// Destroy notify for the signal connection: deletes the binding, and the sink it holds, when the
// handler is disconnected.
void free_binding(gpointer data, GClosure*) { delete static_cast<ViewBinding*>(data); }

/// The address of a link the user opens in a new browsing context (see
/// create_view), or nothing.
std::optional<std::string> browser_link(WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type) {
  // Only these two decision types carry a navigation action, and the cast below is valid only for
  // a navigation decision.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    return std::nullopt;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // Requires a link click made by the user, so script-driven window.open calls and redirects are
  // never diverted.
  if (!action ||
      webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      !webkit_navigation_action_is_user_gesture(action)) {
    return std::nullopt;
  }
  // Button 0 means activation by key and 1 the primary button; the middle button (2) and the right
  // button (3) are refused on the next line.
  const guint button = webkit_navigation_action_get_mouse_button(action);  // 0: a key
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  if (button > 1 || (modifiers & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK)))
    return std::nullopt;
  // A plain navigation stays in the view unless Ctrl or Shift is held, whereas a new-window action
  // (a target "_blank" link) needs no modifier. For example, a plain click on an ordinary link
  // returns nothing and the link loads in place, while a Ctrl-click on it returns its address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      !(modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK))) {
    return std::nullopt;
  }
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // g_uri_peek_scheme gives null when the string has no valid scheme, and a lowercased scheme
  // otherwise, so "HTTPS:" matches "https".
  const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;  // lower case
  if (!scheme) return std::nullopt;
  // Any other scheme, including the app's own local scheme, gets nothing here and falls through to
  // the checks in on_decide_policy.
  for (const char* opened : {"http", "https", "mailto", "tel"}) {
    if (std::strcmp(scheme, opened) == 0) return std::string(uri);
  }
  return std::nullopt;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (auto url = browser_link(decision, type)) {
    // The decision is ignored before the sink runs, so the view does not also load the address.
    webkit_policy_decision_ignore(decision);
    (*static_cast<BrowserLinkSink*>(data))(std::move(*url));
    return TRUE;
  }
  // A new-window request that browser_link did not accept, such as one from a script or with a
  // refused button or scheme, is dropped.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);  // never a new window
    return TRUE;
  }
  // FALSE lets other handlers and WebKit's default policy decide.
  return FALSE;  // the view's own decision
}

void free_browser_link_sink(gpointer data, GClosure*) {
  delete static_cast<BrowserLinkSink*>(data);
}

std::string data_dir(const char* base, const std::string& identifier) {
  // For example, a base of "/home/user/.local/share" with the identifier "app" gives
  // "/home/user/.local/share/app"; the string is copied before the glib buffer is freed.
  gchar* path = g_build_filename(base, identifier.c_str(), nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

/// Number of live children of this process whose name starts with "WebKit".
int web_engine_helpers() {
  int count = 0;
  GDir* proc = g_dir_open("/proc", 0, nullptr);
  if (!proc) return 0;
  const pid_t self = getpid();
  while (const char* name = g_dir_read_name(proc)) {
    // Only numeric directory names under /proc are processes, and a pid never starts with 0.
    if (name[0] < '1' || name[0] > '9') continue;
    gchar* path = g_build_filename("/proc", name, "stat", nullptr);
    gchar* text = nullptr;
    if (g_file_get_contents(path, &text, nullptr, nullptr)) {
      // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
      const char* open = std::strchr(text, '(');
      // The last ')' is used so that a comm containing ')' does not cut the field short. The state
      // field begins two characters after it (past ") "), and the parent pid follows, as in "412
      // (WebKitNetworkPr) S 400".
      const char* close = std::strrchr(text, ')');
      char state = 0;
      int parent = 0;
      if (open && close && std::sscanf(close + 2, "%c %d", &state, &parent) == 2 &&
          parent == self && state != 'Z' && std::strncmp(open + 1, "WebKit", 6) == 0) {
        ++count;
      }
      g_free(text);
    }
    g_free(path);
  }
  g_dir_close(proc);
  return count;
}

}  // namespace

void WebEngine::wait_for_helpers_to_end(std::chrono::milliseconds limit) {
  // g_get_monotonic_time counts microseconds, so a limit of 2000 ms puts the deadline 2,000,000 µs
  // ahead.
  const gint64 deadline = g_get_monotonic_time() + limit.count() * 1000;
  while (true) {
    // Runs every pending source without blocking, so the engine's own main-loop work can advance
    // between counts.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // The count is taken only after a drain, so a zero limit still gives one full pass.
    if (web_engine_helpers() == 0 || g_get_monotonic_time() >= deadline) return;
    g_usleep(5000);
  }
}

Result<std::unique_ptr<WebEngine>> WebEngine::create(const std::string& identifier,
                                                     const config::EmbeddedAssets& assets) {
  // The constructor is private, so make_unique cannot be used here.
  std::unique_ptr<WebEngine> engine(new WebEngine());
  std::string data = data_dir(g_get_user_data_dir(), identifier);
  std::string cache = data_dir(g_get_user_cache_dir(), identifier);
  engine->m_data_manager.reset(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  // Failing here returns before any context exists; the partly built engine is freed with the
  // unique_ptr.
  if (!engine->m_data_manager) return fail("the website data store cannot be created");
  // Web content processes stop at the memory ceiling (memory_ceiling_gtk.h).
  WebKitMemoryPressureSettings* memory = web_content_memory_settings();
  engine->m_context.reset(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", engine->m_data_manager.get(),
                   "memory-pressure-settings", memory, nullptr)));
  webkit_memory_pressure_settings_free(memory);
  if (!engine->m_context) return fail("the web context cannot be created");

  WebKitWebContext* context = engine->m_context.get();
  std::string scheme(kLocalScheme);
  // The assets are passed as user data with no destroy notify, so the engine never frees them; the
  // const_cast only fits the gpointer parameter, and serve_asset casts back to const.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &WebEngine::serve_asset,
                                         const_cast<config::EmbeddedAssets*>(&assets), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
  return engine;
}

void WebEngine::serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const config::EmbeddedAssets*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request with no path is treated as the root, and the content type below maps the root to
  // index.html.
  std::string key = path ? path : "/";
  // Only for the top-level page (navigation_policy.h); the same short text
  // for a refused request as for an unknown path.
  auto body = local_request_allowed(request) ? assets->get(key) : fail("asset not found: " + key);
  if (!body) {
    // The error text is sent back as the response body.
    finish_with_text(request, body.error());
    return;
  }
  gsize size = body->size();
  // g_bytes_new copies the asset bytes; the stream takes its own reference to them, so the local
  // reference is dropped at the end.
  GBytes* bytes = g_bytes_new(body->data(), size);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  std::string type(config::content_type_for(key == "/" ? "/index.html" : key));
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(size), type.c_str());
  g_bytes_unref(bytes);
}

WebKitWebView* WebEngine::create_view(std::span<const std::string_view> page_scripts, bool inject,
                                      MessageSink sink, BrowserLinkSink browser_links) {
  // A fresh content manager for each view, so scripts and the handler belong to this view alone.
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  if (inject) {
    for (std::string_view source : page_scripts) {
      // Copied into a std::string because a string_view need not end in a NUL, which the C API
      // needs.
      std::string text(source);
      WebKitUserScript* script =
          webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content.get(), script);
      webkit_user_script_unref(script);
    }
    // When the relay blob is missing, no relay is injected into the bridge world.
    if (const embedded::Blob* relay = embedded::find_blob("bridge-relay.js")) {
      std::string text(relay->text());
      WebKitUserScript* script = webkit_user_script_new_for_world(
          text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
      webkit_user_content_manager_add_script(content.get(), script);
      webkit_user_script_unref(script);
    }
    // Registered in the bridge world, so the page's own scripts in the main world cannot see the
    // handler.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content.get(), kHandlerName, kBridgeWorld);
  }

  // The view takes the content manager; the local GObjectPtr releases only this function's
  // reference.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(),
                                            "user-content-manager", content.get(), nullptr));

  if (inject) {
    // The "::name" detail limits the signal to messages for this handler. The connection comes
    // after the view exists because the binding needs the view pointer.
    std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
    g_signal_connect_data(content.get(), signal.c_str(), G_CALLBACK(on_script_message),
                          new ViewBinding{view, std::move(sink)}, free_binding,
                          static_cast<GConnectFlags>(0));
  }
  // An empty BrowserLinkSink connects nothing, so WebKit's default policy handles links and
  // new-window requests for this view.
  if (browser_links) {
    g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy),
                          new BrowserLinkSink(std::move(browser_links)), free_browser_link_sink,
                          static_cast<GConnectFlags>(0));
  }
  return view;
}

}  // namespace lunvor::shell::gtk
