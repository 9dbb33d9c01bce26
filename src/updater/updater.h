#pragma once
// The self-updater: asks the release manifest whether a newer version exists,
// downloads and verifies its archive, and installs it over a portable
// installation. One operation runs at a time; each blocks its calling thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "config/app_context.h"
#include "config/semver.h"
#include "updater/channel.h"
#include "updater/fetch.h"
#include "updater/install.h"
#include "updater/minisign.h"
#include "updater/release.h"

namespace lunvor::updater {

/// The channel of the application configuration's `updater` section: its
/// one endpoint and the decoded `pubkey`.
Result<UpdateChannel> update_channel_of(const config::AppConfig& config);

struct UpdaterLimits {
  FetchLimits manifest{256 * 1024, std::chrono::seconds(30)};
  // A stalled archive download ends after a minute under 1 KiB/s, not after
  // the 30-minute total limit (which blocks every other updater call).
  FetchLimits archive{512ull * 1024 * 1024, std::chrono::seconds(30 * 60), 1024,
                      std::chrono::seconds(60)};
  InstallLimits install;
};

/// A newer release, with the id that the later calls name it by.
struct AvailableUpdate {
  uint64_t rid = 0;
  Release release;
};

class Updater {
 public:
  /// `install_dir` is the folder that holds the running executable.
  Updater(UpdateChannel channel, config::SemVer current_version, std::string install_dir,
          UpdaterLimits limits = {}, std::string platform = platform_key());
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  const config::SemVer& current_version() const { return m_current; }
  const std::string& install_dir() const { return m_install_dir; }

  /// Fetches the manifest; nothing when its version is not newer than ours.
  Result<std::optional<AvailableUpdate>> check();

  /// Downloads the archive of update `rid` and verifies its signature. A
  /// download that fails or does not verify leaves nothing behind.
  Result<void> download(uint64_t rid, const FetchProgress& progress = {});

  /// Installs the verified archive of update `rid`; returns the path of the
  /// new executable. The archive must name the manifest's version, newer than
  /// the running one. Whether it succeeds or not, the downloaded archive is
  /// closed (and so removed): a failed install needs a new download.
  Result<std::string> install(uint64_t rid, const InstallStep& on_step = {});

  /// Fails with the package-manager message when the installation cannot be
  /// replaced by this user.
  Result<void> check_installable() const;

 private:
  Result<const Release*> find(uint64_t rid) const;

  UpdateChannel m_channel;
  Result<MinisignKey> m_key;
  config::SemVer m_current;
  std::string m_install_dir;
  UpdaterLimits m_limits;
  std::string m_platform;

  std::mutex m_busy;  // one operation at a time
  uint64_t m_next_rid = 1;
  std::map<uint64_t, Release> m_updates;
  uint64_t m_verified_rid = 0;  // the update whose archive m_archive_fd holds
  int m_archive_fd = -1;        // unlinked file: vanishes with the descriptor
};

}  // namespace lunvor::updater
