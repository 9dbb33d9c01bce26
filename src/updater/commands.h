#pragma once
// The updater's page commands "plugin:updater|check", "|download",
// "|install" and "|download_and_install" (see docs/updater.md). Each runs on a
// worker thread of its own; its answer and the download progress reach the
// page through the main loop.

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "desktop/desktop.h"
#include "updater/updater.h"

namespace lunvor::updater {

/// Starts the installed executable in place of this process and lets this
/// one end; called on the main thread after an install.
using RestartHook = std::function<Result<void>(const std::string& executable)>;

/// The name of the DOM event that carries download progress to the page.
inline constexpr std::string_view kProgressEvent = "lunvor-updater-progress";

/// The answer of `check` for an update (null when there is none).
json::Value check_answer(const std::optional<AvailableUpdate>& update,
                         const config::SemVer& current);

class UpdaterCommands {
 public:
  UpdaterCommands(std::shared_ptr<Updater> updater, std::weak_ptr<desktop::AppHandle> app,
                  RestartHook restart);

  /// A CommandHandler: takes the four updater commands, false for others.
  bool handle(const desktop::BridgeCall& call, desktop::Responder& responder);

 private:
  std::shared_ptr<Updater> m_updater;
  std::weak_ptr<desktop::AppHandle> m_app;
  RestartHook m_restart;
};

}  // namespace lunvor::updater
