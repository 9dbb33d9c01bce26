/*
 * Installs one Policy per view as object data: install_navigation_policy ties its lifetime to the
 * view and hands the same pointer to both signal handlers, and load_app_url and leave_page_for
 * later look it up by key. Before installation policy_of yields null, so a load is still started
 * but nothing is recorded. app_url lets exactly one application navigation through: it is cleared
 * when its decision passes or when any page commits.
 */
#include "shell/gtk/navigation_policy.h"

#include <gio/gio.h>

#include <optional>

#include "shell/gtk/gobject_ptr.h"
#include "shell/shell.h"

namespace lunvor::shell::gtk {

namespace {

constexpr const char* kPolicyKey = "lunvor-navigation-policy";

struct Policy {
  std::function<bool()> shown_page_may_go_local;
  /// The local address the application itself is loading, until the
  /// navigation to it is decided or another page commits.
  std::optional<std::string> app_url;
};

Policy* policy_of(WebKitWebView* view) {
  return static_cast<Policy*>(g_object_get_data(G_OBJECT(view), kPolicyKey));
}

// Cuts at the first '#', so "a/b#c" gives "a/b"; with no '#' find returns npos and the whole
// address is kept.
std::string_view without_fragment(std::string_view url) { return url.substr(0, url.find('#')); }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  // Returning FALSE leaves new-window and response decisions to the engine's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* policy = static_cast<Policy*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri =
      action ? webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)) : nullptr;
  if (!uri || !is_local_url(uri)) return FALSE;  // not the local page: decided elsewhere
  const bool redirect = webkit_navigation_action_is_redirect(action);
  // Exact string match, fragment included; resetting it here means a later page-initiated
  // navigation to the same address is judged like any other.
  if (!redirect && policy->app_url == uri) {
    policy->app_url.reset();
    return FALSE;
  }
  // A redirect never reaches this test, so a server redirect to a local address is refused even
  // while the local page is shown.
  if (!redirect && policy->shown_page_may_go_local()) return FALSE;
  webkit_policy_decision_ignore(decision);  // the window stays where it is
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Policy*>(data)->app_url.reset();
}

}  // namespace

void install_navigation_policy(WebKitWebView* view, std::function<bool()> shown_page_may_go_local) {
  auto* policy = new Policy{std::move(shown_page_may_go_local), std::nullopt};
  g_object_set_data_full(G_OBJECT(view), kPolicyKey, policy,
                         [](gpointer data) { delete static_cast<Policy*>(data); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), policy);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), policy);
}

void load_app_url(WebKitWebView* view, const std::string& url) {
  // Only local addresses are recorded; any other address loads without marking anything.
  if (Policy* policy = policy_of(view); policy && is_local_url(url)) policy->app_url = url;
  webkit_web_view_load_uri(view, url.c_str());
}

void leave_page_for(WebKitWebView* view, const std::string& url) {
  Policy* policy = policy_of(view);
  // The termination comes before the load, so the new load starts in a fresh web process.
  if (policy && !policy->shown_page_may_go_local()) webkit_web_view_terminate_web_process(view);
  load_app_url(view, url);
}

bool local_request_allowed(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* requested = webkit_uri_scheme_request_get_uri(request);
  if (!view || !requested) return false;
  // The top-level page: the view's address is set at once for the
  // application's own loads; for a page's navigation the main resource
  // carries the new address first.
  auto is_requested = [&](const char* address) {
    return address && without_fragment(address) == without_fragment(requested);
  };
  WebKitWebResource* main = webkit_web_view_get_main_resource(view);
  // The view's address is tried first, then the main resource's, each compared without its
  // fragment.
  return is_requested(webkit_web_view_get_uri(view)) ||
         (main && is_requested(webkit_web_resource_get_uri(main)));
}

void finish_with_text(WebKitURISchemeRequest* request, std::string_view text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(text.size()),
                                   "text/plain; charset=utf-8");
  // Drops only this function's reference; the stream keeps its own for as long as the request
  // reads it.
  g_bytes_unref(bytes);
}

}  // namespace lunvor::shell::gtk
