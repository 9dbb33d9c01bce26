#pragma once
// The memory ceiling of the web engine's processes. A page, foreign or not,
// can allocate without end, in its own web content process, in a worker's,
// or in the engine's network process (Blobs, data a socket has not sent);
// left alone the process grows until the system's out-of-memory killer picks
// among the user's programs. Two guards stop it, and the window then recovers
// (recovery_gtk.h) or, for the network process, goes on as it is:
//
// - the web engine's own memory-pressure handling, given to the web context:
//   as a web content process grows it releases caches, and at
//   kWebMemoryLimitMiB of footprint the engine ends it. The engine measures
//   on the page's own event loop, so a page that allocates in one long
//   script is never measured, and each measurement walks the process's whole
//   memory map, which costs more than everything else the process does at
//   rest; so it measures seldom, and is the guard against slow growth;
// - a watch of the app's own, against fast growth of any kind: on a thread
//   of its own, so that a busy main loop does not delay it, it reads the
//   memory (resident plus swapped, one small file each) of the engine's
//   processes of this app, the more often the closer one is to
//   kWebResidentCeilingMiB, and stops the largest web content process when
//   the web content processes together pass it, and the network or GPU
//   process when it alone passes it (shell/memory_ceiling.h). It reads this
//   process's own memory too, and tells the window when that passes the
//   same ceiling.
//
// The watch knows the processes from when the engine starts them (a load
// starts or commits, the web context prepares a new process, and now and
// then while it holds no network process): then it reads this process's own
// list of children once and keeps those that run one of the engine's
// programs, the file itself (/proc/<pid>/exe), never a name a launched
// program could take. docs/architecture.md gives the figures and why.

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

namespace lunvor::shell::gtk {

/// The web engine's memory limit for one web content process, in MiB: the
/// engine stops the process when its footprint reaches it.
inline constexpr unsigned kWebMemoryLimitMiB = 2048;
/// How often (seconds) a web content process compares its footprint with the
/// limit and its release thresholds.
inline constexpr double kWebMemoryPollSeconds = 300;
/// The memory (resident plus swapped, MiB) at which the app's own watch
/// stops the largest web content process (all of them counted together),
/// the network process or the GPU process (each on its own).
inline constexpr unsigned kWebResidentCeilingMiB = 2560;
/// How often the watch reads the figures while each is below a quarter of
/// the ceiling (web content together, the network process, the GPU process,
/// this process; a seconds timer, which the system may batch with other
/// wake-ups)...
inline constexpr unsigned kWatchIntervalSeconds = 2;
/// ...while one is between a quarter and half of it...
inline constexpr unsigned kNearWatchIntervalSeconds = 1;
/// ...and while one is above half of it.
inline constexpr std::chrono::milliseconds kCloseWatchInterval{100};

/// New memory-pressure settings for web content processes (free with
/// webkit_memory_pressure_settings_free).
WebKitMemoryPressureSettings* web_content_memory_settings();

/// The engine's web content program, with every link resolved: the
/// WebKitWebProcess beside the WebKit library this process has loaded.
/// Empty when there is none where the engine keeps it.
const std::string& web_content_program();

/// Which of the engine's processes the watch stopped.
enum class StoppedProcess { WebContent, Network, Gpu };

/// What the watch tells the window; each is called on the main thread.
struct MemoryWatchEvents {
  /// The watch stopped one of the engine's processes at its ceiling.
  std::function<void(StoppedProcess)> stopped;
  /// This process itself passed the ceiling (told again only after it was
  /// back below it).
  std::function<void()> app_over_ceiling;
};

/// Watches the memory of the web engine's processes of this app and of this
/// process while `view` lives; `events` are told on the main thread, never
/// after the view has gone. When the watch cannot run here (no pid file
/// descriptors, no lists of children, the engine's program not found) it
/// says so once on stderr.
void watch_web_content_memory(WebKitWebView* view, MemoryWatchEvents events = {});

}  // namespace lunvor::shell::gtk
