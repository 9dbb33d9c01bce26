#pragma once
// The web engine of the GTK backend: one WebKit context with persistent
// website data under the user's data directory, the custom URI scheme that
// serves the embedded assets, and webviews that carry the page scripts and
// the bridge transport.
//
// Transport: the page's global object posts each call as a window message to
// itself; the bridge relay, injected into the top frame only and into a
// private script world, is the one script that can reach the native message
// handler (registered in that world) and forwards only messages whose source
// is the top window. Iframes, same-origin or not, get neither the page
// scripts nor the relay, and their messages carry another source.
//
// Links meant for a new browsing context never open a window: a user's click
// on such a link goes to the default browser natively, so it works on every
// page, also on one that may not use the bridge.

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/app_context.h"
#include "desktop/desktop.h"
#include "shell/gtk/gobject_ptr.h"

namespace lunvor::shell::gtk {

/// Receives one bridge message of a webview: its text and the one responder
/// that answers it (main thread).
using MessageSink = std::function<void(WebKitWebView* view, std::string text,
                                       std::unique_ptr<desktop::Responder> responder)>;

/// Receives the address of a link the user opened in a new browsing context
/// (main thread).
using BrowserLinkSink = std::function<void(std::string url)>;

class WebEngine {
 public:
  /// Sets up the context: website data in <user data dir>/<identifier> and
  /// <user cache dir>/<identifier>, the local scheme serving `assets` (which
  /// must outlive the engine).
  static Result<std::unique_ptr<WebEngine>> create(const std::string& identifier,
                                                   const config::EmbeddedAssets& assets);

  /// A new webview (floating reference) whose top frame gets `page_scripts` at
  /// document start (when `inject` is set) and whose bridge messages go to `sink`.
  /// With `browser_links`, a link the user opens in a new browsing context
  /// goes there instead of loading: a click with the primary button (or a
  /// key), neither Alt nor Meta held, on a link with target "_blank" or with
  /// Ctrl or Shift held, to an http, https, mailto or tel address. Such a view
  /// follows no other request for a new window either.
  WebKitWebView* create_view(std::span<const std::string_view> page_scripts, bool inject,
                             MessageSink sink, BrowserLinkSink browser_links = {});

  /// The web context of every view (its downloads among it).
  WebKitWebContext* context() const { return m_context.get(); }

  /// After the last view and engine are gone: runs the main context until the
  /// web engine's helper processes (children of this process named
  /// "WebKit...") have ended, at most `limit`. They write the website data
  /// they still hold (local storage among it) as they end; a process that
  /// exits before them loses it.
  static void wait_for_helpers_to_end(std::chrono::milliseconds limit);

 private:
  WebEngine() = default;
  static void serve_asset(WebKitURISchemeRequest* request, gpointer assets);

  GObjectPtr<WebKitWebsiteDataManager> m_data_manager;
  GObjectPtr<WebKitWebContext> m_context;
};

}  // namespace lunvor::shell::gtk
