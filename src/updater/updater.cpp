/*
 * Finds, downloads and installs updates for one installation, keeping the downloaded archive in an
 * unnamed file between the steps. check reads the manifest and records a newer release under a new
 * id. download fetches that release's archive and verifies its minisign signature. install unpacks
 * the verified file only for the same id, then forgets it. Each of the three takes m_busy without
 * waiting, so a call made while another runs fails at once.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace lunvor::updater {

namespace {

constexpr std::string_view kBusy = "another update operation is still running";

/// An unnamed file for the download: it disappears when its descriptor is
/// closed, whatever way the download or the process ends.
Result<int> anonymous_file(const std::string& near_dir) {
  // The folder beside the installation is tried first when writable, then TMPDIR or /tmp. In each,
  // O_TMPFILE comes before a named temporary file that is unlinked at once, so either way the file
  // has no name.
  std::vector<std::string> dirs;
  if (!near_dir.empty() && access(near_dir.c_str(), W_OK) == 0) dirs.push_back(near_dir);
  const char* tmp = getenv("TMPDIR");
  dirs.push_back(tmp && *tmp ? tmp : "/tmp");
  for (const std::string& dir : dirs) {
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string pattern = dir + "/.lunvor-update-XXXXXX";
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) {
      unlink(pattern.c_str());
      return fd;
    }
  }
  // errno is the one left by the last failed attempt.
  return fail(std::string("no place for the download: ") + std::strerror(errno));
}

}  // namespace

Result<UpdateChannel> update_channel_of(const config::AppConfig& config) {
  auto section = config.plugins.find("updater");
  if (section == config.plugins.end()) return fail("the updater is not configured");
  const json::Value* endpoints = section->second.find("endpoints");
  const json::Value* pubkey = section->second.find("pubkey");
  // Exactly one endpoint is accepted; pubkey is the Base64 of a whole minisign public-key file,
  // which the Updater constructor reads.
  if (!endpoints || !endpoints->is_array() || endpoints->as_array().size() != 1 ||
      !endpoints->as_array()[0].is_string() || !pubkey || !pubkey->is_string()) {
    return fail("the updater configuration is malformed");
  }
  auto key_file = base64_decode(pubkey->as_string());
  if (!key_file) return fail("the updater's public key is not Base64");
  return UpdateChannel{endpoints->as_array()[0].as_string(), std::move(*key_file), {}};
}

Updater::Updater(UpdateChannel channel, config::SemVer current_version, std::string install_dir,
                 UpdaterLimits limits, std::string platform)
    : m_channel(std::move(channel)),
      m_key(read_minisign_key(m_channel.public_key)),
      m_current(std::move(current_version)),
      m_install_dir(std::move(install_dir)),
      m_limits(limits),
      m_platform(std::move(platform)) {}

Updater::~Updater() {
  if (m_archive_fd >= 0) close(m_archive_fd);
}

Result<void> Updater::check_installable() const {
  return check_portable_installation(m_install_dir);
}

Result<const Release*> Updater::find(uint64_t rid) const {
  auto it = m_updates.find(rid);
  if (it == m_updates.end()) return fail("there is no update with id " + std::to_string(rid));
  return &it->second;
}

Result<std::optional<AvailableUpdate>> Updater::check() {
  // try_to_lock returns at once when another check, download or install holds m_busy.
  std::unique_lock lock(m_busy, std::try_to_lock);
  if (!lock) return fail(std::string(kBusy));
  std::string text =
      LUNVOR_TRY(fetch_text(m_channel.endpoint, m_channel.transport, m_limits.manifest));
  Release release = LUNVOR_TRY(read_release_manifest(text, m_platform));
  // Only a strictly newer release is recorded; an equal or older one gives no update and its URL
  // is not checked.
  if (compare_versions(release.version, m_current) <= 0) return std::nullopt;
  LUNVOR_TRY(check_update_url(release.url, m_channel.transport));
  uint64_t rid = m_next_rid++;
  m_updates.emplace(rid, release);
  while (m_updates.size() > 8) m_updates.erase(m_updates.begin());
  return AvailableUpdate{rid, std::move(release)};
}

Result<void> Updater::download(uint64_t rid, const FetchProgress& progress) {
  std::unique_lock lock(m_busy, std::try_to_lock);
  if (!lock) return fail(std::string(kBusy));
  const Release* release = LUNVOR_TRY(find(rid));
  if (!m_key) return fail("the update key of this build is not valid: " + m_key.error());
  // The signature text is parsed before anything is fetched, so a malformed signature costs no
  // transfer.
  auto signature = read_minisign_signature(release->signature);
  if (!signature) return fail("the update's signature is not valid: " + signature.error());

  const std::string near = std::filesystem::path(m_install_dir).parent_path().string();
  int fd = LUNVOR_TRY(anonymous_file(near));
  auto fetched = fetch_to_file(release->url, fd, m_channel.transport, m_limits.archive, progress);
  if (fetched) {
    // Verification rereads the file through the same descriptor from its start, bounded by the
    // archive size limit.
    fetched = verify_minisign(fd, *m_key, *signature, m_limits.archive.max_bytes);
    if (!fetched) fetched = fail("the update's signature is not valid: " + fetched.error());
  }
  if (!fetched) {
    // Closing the unnamed file discards the partial or unverified download, while an earlier
    // verified archive stays in place.
    close(fd);
    return fail(fetched.error());
  }
  // A newly verified download replaces the earlier one, whatever its id.
  if (m_archive_fd >= 0) close(m_archive_fd);
  m_archive_fd = fd;
  m_verified_rid = rid;
  return {};
}

Result<std::string> Updater::install(uint64_t rid, const InstallStep& on_step) {
  std::unique_lock lock(m_busy, std::try_to_lock);
  if (!lock) return fail(std::string(kBusy));
  const Release* release = LUNVOR_TRY(find(rid));
  // The descriptor must belong to this id: downloading another release in between replaces it.
  if (m_archive_fd < 0 || m_verified_rid != rid) {
    return fail("the update " + std::to_string(rid) + " has not been downloaded and verified");
  }
  auto executable =
      install_archive(m_archive_fd, m_install_dir, {release->version, m_current, m_platform},
                      m_limits.install, on_step);
  // The archive is closed whether installing succeeded or failed, so trying again needs a new
  // download.
  close(m_archive_fd);
  m_archive_fd = -1;
  m_verified_rid = 0;
  return executable;
}

}  // namespace lunvor::updater
