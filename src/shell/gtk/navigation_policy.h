#pragma once
// Keeps web content away from the local page (the embedded connection page,
// which may call every command it is granted). A top-level navigation to a
// local address is allowed only when the application itself asked for it
// (start, tray, recovery: load_app_url) or when the page the window shows is
// the local page or a trusted one, and never through a server's redirect.
// Frames never show the local page: the local scheme serves a request only
// for the top-level page of its view. Unknown local paths, and refused
// requests, get the short "asset not found" text as plain text, never an
// error page of the engine built from the address.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace lunvor::shell::gtk {

/// Installs the policy on `view` (main thread). `shown_page_may_go_local`
/// tells whether the page the window shows now is the local page or a
/// trusted one.
void install_navigation_policy(WebKitWebView* view, std::function<bool()> shown_page_may_go_local);

/// Loads `url` in `view` as the application's own navigation (main thread):
/// allowed whatever page is shown.
void load_app_url(WebKitWebView* view, const std::string& url);

/// Loads `url` in `view` as the application's own navigation away from the
/// page shown (main thread). A page that is neither local nor trusted loses
/// its web process first: it may hold its script busy (dialogs without end,
/// a loop), and a busy web process takes no new load.
void leave_page_for(WebKitWebView* view, const std::string& url);

/// Whether the local scheme may answer `request` with an asset: a request
/// for the top-level page that its view is loading or showing.
bool local_request_allowed(WebKitURISchemeRequest* request);

/// Answers `request` with `text` as text/plain.
void finish_with_text(WebKitURISchemeRequest* request, std::string_view text);

}  // namespace lunvor::shell::gtk
