#pragma once
// Setting up the updater at start-up and starting the installed version in
// place of the running one.

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "config/app_context.h"
#include "updater/channel.h"
#include "updater/commands.h"

namespace lunvor::updater {

/// Set (to "1") in the environment of a version started after an install
/// while the window was hidden: it starts with its window hidden in the tray.
/// Read and removed once at start-up.
inline constexpr const char* kStartHiddenVariable = "LUNVOR_START_HIDDEN";

/// True when this process was started hidden; removes the variable so that
/// programs started later do not inherit it.
bool take_start_hidden();

/// The folder that holds the running executable.
Result<std::string> running_install_dir();

/// The updater's page commands for this process: the channel of `config`
/// (or `channel` in a test build), this version, the running installation.
/// Removes what an interrupted install left beside the installation.
Result<std::shared_ptr<UpdaterCommands>> make_updater_commands(
    const config::AppConfig& config, const config::SemVer& version,
    std::optional<UpdateChannel> channel, std::weak_ptr<desktop::AppHandle> app,
    RestartHook restart);

/// Starts `executable` with this process's arguments (hidden when asked); the
/// caller has given up its single-instance guard and ends itself next.
Result<void> start_new_version(const std::string& executable, bool hidden);

}  // namespace lunvor::updater
