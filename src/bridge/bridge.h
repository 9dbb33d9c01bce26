#pragma once
// The bridge command table: the ten commands that pages in window `main`
// call by name with an object of named arguments.

#include "bridge/app_state.h"
#include "desktop/desktop.h"

namespace lunvor {

/// Runs the bridge command that `call` names (compared exactly, case
/// included) on the calling (main) thread and answers it through `responder`:
/// with the command's JSON value, or with a plain error text — the
/// invalid-arguments answer when an argument is missing or of the wrong type
/// (arguments are read in the command's fixed order and the first failure
/// ends the call before the command runs), otherwise the command's own error.
/// The commands that use the credential store (store_tokens,
/// set_server_origin) hand their store request to the state's credential
/// worker and answer later, on the main thread, through the responder's
/// detached form; when the responder cannot answer later they wait for the
/// store and answer at once. show_notification answers later, on the main
/// thread, once the notification server has answered (null, or the server's
/// error text); the main loop goes on meanwhile. Every other command answers
/// before returning.
/// Returns false, with the call unanswered, when the name is none of the
/// ten; the shell then answers that the command was not found.
bool dispatch_bridge_command(const desktop::BridgeCall& call, desktop::AppHandle& app,
                             AppState& state, desktop::Responder& responder);

}  // namespace lunvor
