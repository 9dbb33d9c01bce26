#pragma once
// The portable half of the bridge: reads the message that the page's relay
// sends, puts every call through the access check and hands it to the
// command handlers in turn; each call gets exactly one answer.

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/app_context.h"
#include "desktop/desktop.h"
#include "shell/shell.h"

namespace lunvor::shell {

struct PageMessage {
  std::string command;
  json::Value args;
  std::string page_url;  // the address of the page that posted the call
};

/// Reads the relay's message `{"cmd": <name>, "args": <JSON text of the
/// arguments>, "page": <address of the posting page>}`. The relay reads the
/// address in its own script world when it forwards the call, so the page
/// cannot choose it, and it names the page that posted the call even when
/// the window has started loading another page since. Fails with a
/// description when the text is not of that form.
Result<PageMessage> read_page_message(std::string_view text);

/// Admits and runs one call: `access.admit` first (a refusal is the answer),
/// then the handlers in order until one takes the call; when none does, the
/// answer is "command <name> not found". A handler that takes the call but
/// leaves it unanswered gets it rejected with "command <name> gave no answer".
void route_bridge_call(const desktop::BridgeCall& call, const config::AccessControl& access,
                       std::span<const CommandHandler> handlers, desktop::AppHandle& app,
                       desktop::Responder& responder);

}  // namespace lunvor::shell
