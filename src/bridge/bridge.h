#pragma once
// The bridge command table: the ten commands that pages in window `main`
// call by name with an object of named arguments.

#include "bridge/app_state.h"
#include "desktop/desktop.h"

namespace lunvor {

/// Runs the bridge command that `call` names (compared exactly, case
/// included) on the calling thread and answers it through `responder`: with
/// the command's JSON value, or with a plain error text — the invalid-arguments
/// answer when an argument is missing or of the wrong type (arguments are read
/// in the command's fixed order and the first failure ends the call before
/// the command runs), otherwise the command's own error. `show_notification`
/// answers later, on the main thread, once the notification server has
/// answered; the main loop goes on meanwhile. Returns false, with
/// the call unanswered, when the name is none of the ten; the shell then
/// answers that the command was not found.
bool dispatch_bridge_command(const desktop::BridgeCall& call, desktop::AppHandle& app,
                             AppState& state, desktop::Responder& responder);

}  // namespace lunvor
