#pragma once
// Start-up: run builds the application state, the stream-target channel and
// the application context and hands them to the desktop shell; on_setup is the
// setup step the shell runs once its event loop is ready.

#include <functional>
#include <memory>
#include <optional>

#include "base/result.h"
#include "bridge/app_state.h"
#include "config/app_context.h"
#include "desktop/desktop.h"
#include "sse_daemon/stream_target.h"
#include "updater/channel.h"

namespace lunvor {

/// Builds and runs the application. Does not return: the shell's event loop
/// ends the process itself. Only the updater's test build passes a channel;
/// the program itself uses the compiled-in one.
[[noreturn]] void run(std::optional<updater::UpdateChannel> update_channel = std::nullopt);

/// The setup step, on the main thread: builds the tray (its error ends
/// start-up before anything below), sets the window icon of `main`, registers
/// the notification-action handler, starts the notification stream with
/// `receiver`, and installs the window-event handler of `main`.
Result<void> on_setup(std::shared_ptr<desktop::AppHandle> app, AppState& state,
                      StreamTargetReceiver receiver);

using ContextFactory = std::function<Result<config::AppContext>(config::EmbeddedAssets)>;

/// Runs `factory` on a new thread with an 8 MiB stack and waits for it. When
/// the thread cannot be created the process ends with status 101 after
/// "unable to create thread with 8MiB stack: <reason>"; when the factory
/// fails it ends with status 101 after one line naming the failure.
config::AppContext create_context_on_thread(config::EmbeddedAssets assets,
                                            const ContextFactory& factory);

}  // namespace lunvor
