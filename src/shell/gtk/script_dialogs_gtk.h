#pragma once
// The script dialogs of a webview's pages (alert, confirm, prompt) in the
// app's own dialog instead of the engine's: the engine's lays out the whole
// message, and millions of characters keep the window's thread busy for a
// minute. The app's dialog shows at most kMaxDialogChars characters of the
// message and of a prompt's default text (shell/dialog_text.h).
//
// The dialog stands on the view's window without holding it: the window
// still takes a close request (hide to the tray) while one is open. A
// dialog never stands on the desktop without its window: when the window is
// hidden or minimised, an open dialog is answered as cancelled (alert
// closed, confirm false, prompt null), and one a page asks for meanwhile
// waits (the page with it) until the window is shown again. A dialog whose
// page is gone (its web process ended, another page committed) is answered
// as cancelled too. Before-unload dialogs stay the engine's.

#include <webkit2/webkit2.h>

namespace lunvor::shell::gtk {

/// Shows the script dialogs of `view` as described above (main thread). The
/// handling lasts as long as the view.
void handle_script_dialogs(WebKitWebView* view);

}  // namespace lunvor::shell::gtk
