#pragma once
// Installing a verified release archive over a portable installation: the
// archive's one top directory is unpacked into a new directory beside the
// installation, checked, and swapped in with one atomic exchange of the two
// directories; the old version is then removed. An install cut off at any
// point leaves the installation directory holding one whole version, plus at
// most a leftover staging directory that clean_install_leftovers removes.
//
// The archive names its own version in the file VERSION of its top folder
// (the packaging writes it from the project's one version). The signature
// covers the archive, so this is the version that is installed: it must be
// the release manifest's and newer than the running one, otherwise an old,
// genuinely signed archive could be served under a newer manifest. For the
// same reason the top folder's name must be the one the packaging gives the
// release for this machine, lunvor-desktop_<version>_linux-<machine>: a
// manifest entry pointing at a genuinely signed archive of another machine
// type installs nothing.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/semver.h"

namespace lunvor::updater {

/// The executable's name inside an installation and inside the archive.
inline constexpr std::string_view kExecutableName = "lunvor-desktop";

/// The file of the archive's top folder that holds the archive's version.
inline constexpr std::string_view kVersionFileName = "VERSION";

/// What an archive must be: the release of the version the release manifest
/// named, which must be newer than the running version, for this machine's
/// platform ("linux-x86_64", as platform_key() names it).
struct ExpectedRelease {
  config::SemVer release;
  config::SemVer running;
  std::string platform;
};

/// The name of the one top folder of the archive of `version` for
/// `platform`: "lunvor-desktop_2.51.0_linux-x86_64".
std::string archive_top_folder(const config::SemVer& version, std::string_view platform);

struct InstallLimits {
  uint64_t max_unpacked_bytes = 1ull << 30;
  uint64_t max_entries = 10000;
};

/// Steps reported while installing (tests stop the process at each one).
using InstallStep = std::function<void(std::string_view step)>;

/// A portable installation is a folder of its own, made from a release
/// archive (it holds the archive's INSTALL file, and it is not under /usr),
/// that this user may replace (the folder and the one holding it are
/// writable). Anything else, the system package's /usr/bin above all, fails
/// with a message pointing at the system's package manager.
Result<void> check_portable_installation(const std::string& install_dir);

/// Unpacks the tar.gz archive open at `archive_fd` and swaps it in for
/// `install_dir` (which keeps its name). Returns the path of the new
/// executable. Nothing is changed when this fails: the error says why and
/// the staging folder is removed. An archive whose top folder is not
/// archive_top_folder(expected.release, expected.platform) is refused before
/// anything of it is written. Unpacked files and folders (also folders that
/// the archive only implies by the paths of its entries) get the modes a
/// package manager gives them, whatever the process umask: no setuid, setgid
/// or sticky bit, no group or world write.
Result<std::string> install_archive(int archive_fd, const std::string& install_dir,
                                    const ExpectedRelease& expected,
                                    const InstallLimits& limits = {},
                                    const InstallStep& on_step = {});

/// Removes staging directories that an interrupted install of `install_dir`
/// left beside it.
void clean_install_leftovers(const std::string& install_dir);

}  // namespace lunvor::updater
