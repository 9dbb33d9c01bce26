/*
 * Sets up the updater at start-up and starts an installed executable in place of this process.
 * make_updater_commands removes leftover staging folders of the running installation before
 * building the Updater. start_new_version gives the new process this process's arguments and
 * working folder, plus kStartHiddenVariable when asked.
 */
#include "updater/restart.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "os/single_instance.h"
#include "os/spawn.h"

namespace lunvor::updater {

bool take_start_hidden() {
  const char* value = getenv(kStartHiddenVariable);
  // Only the exact value "1" means hidden; the variable is removed whatever its value.
  bool hidden = value && std::string_view(value) == "1";
  unsetenv(kStartHiddenVariable);
  return hidden;
}

Result<std::string> running_install_dir() {
  std::error_code error;
  // /proc/self/exe names the executable actually running, so the installation is that file's
  // folder rather than one taken from argv[0].
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("the running executable cannot be found: " + error.message());
  return executable.parent_path().string();
}

Result<std::shared_ptr<UpdaterCommands>> make_updater_commands(
    const config::AppConfig& config, const config::SemVer& version,
    std::optional<UpdateChannel> channel, std::weak_ptr<desktop::AppHandle> app,
    RestartHook restart) {
  if (!channel) channel = LUNVOR_TRY(update_channel_of(config));
  std::string install_dir = LUNVOR_TRY(running_install_dir());
  clean_install_leftovers(install_dir);
  auto updater = std::make_shared<Updater>(std::move(*channel), version, install_dir);
  return std::make_shared<UpdaterCommands>(std::move(updater), std::move(app), std::move(restart));
}

Result<void> start_new_version(const std::string& executable, bool hidden) {
  std::vector<std::string> args = os::current_process_args();
  // The first argument is the program's own name and is dropped; the executable path is passed to
  // spawn_detached on its own.
  if (!args.empty()) args.erase(args.begin());
  os::SpawnOptions options;
  if (hidden) options.env[kStartHiddenVariable] = "1";
  std::string cwd = os::current_working_dir();
  // An empty result leaves working_dir unset.
  if (!cwd.empty()) options.working_dir = cwd;
  auto started = os::spawn_detached(executable, args, options);
  if (!started) return fail(started.error());
  return {};
}

}  // namespace lunvor::updater
