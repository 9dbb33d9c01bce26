#pragma once
// The window outlives its web content. The web engine runs each view's pages
// in a helper process; when that process ends (a crash, or the memory ceiling
// below) the view would stay frozen on its last picture. Here the view loads
// a page again as CrashRecovery decides and the user gets one notification
// per recovery. Everything the window holds natively (trust, the notification
// stream, the tray, whether the window is shown) is left as it is: a hidden
// window recovers hidden.
//
// A web content process stopped at the memory ceiling (memory_ceiling_gtk.h)
// ends the same way and recovers the same way.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/crash_recovery.h"

namespace lunvor::shell::gtk {

struct RecoveryHooks {
  /// The window's pages at the moment its web content process ended.
  std::function<CrashRecovery::Pages()> pages;
  /// Shows the notification line of a recovery.
  std::function<void(const std::string& line)> notify;
};

/// Makes `view` load a page again each time its web content process ends.
/// The state lives as long as the view.
void recover_web_process_deaths(WebKitWebView* view, RecoveryHooks hooks);

}  // namespace lunvor::shell::gtk
