#pragma once
// The memory ceiling of web content. A page, foreign or not, can allocate
// without end; left alone its web content process grows until the system's
// out-of-memory killer picks among the user's programs. Two guards stop it,
// and the window then recovers (recovery_gtk.h):
//
// - the web engine's own memory-pressure handling, given to the web context:
//   as a process grows it releases caches, and at kWebMemoryLimitMiB of
//   footprint the engine ends it. The engine measures on the page's own
//   event loop, so a page that allocates in one long script is never
//   measured;
// - hence a watch in this process: every kWatchInterval it reads the resident
//   size of the app's web content processes and kills one that has passed
//   kWebResidentCeilingMiB.
//
// docs/architecture.md gives the figures and why.

#include <webkit2/webkit2.h>

#include <chrono>

namespace lunvor::shell::gtk {

/// The web engine's memory limit for one web content process, in MiB: the
/// engine stops the process when its footprint reaches it.
inline constexpr unsigned kWebMemoryLimitMiB = 2048;
/// How often (seconds) a web content process compares its footprint with the limit.
inline constexpr double kWebMemoryPollSeconds = 0.5;
/// The resident size at which the app's own watch kills a web content
/// process that the engine did not stop (its page blocks its event loop).
inline constexpr unsigned kWebResidentCeilingMiB = 2560;
/// How often the watch reads the resident sizes.
inline constexpr std::chrono::milliseconds kWatchInterval{250};

/// New memory-pressure settings for web content processes (free with
/// webkit_memory_pressure_settings_free).
WebKitMemoryPressureSettings* web_content_memory_settings();

/// Watches the resident size of this process's web content processes while
/// `view` lives; the process list is read again whenever the view starts or
/// commits a load (a new process may serve it) and every few seconds.
void watch_web_content_memory(WebKitWebView* view);

}  // namespace lunvor::shell::gtk
