#pragma once
// Installing a verified release archive over a portable installation: the
// archive's one top directory is unpacked into a new directory beside the
// installation, checked, and swapped in with one atomic exchange of the two
// directories; the old version is then removed. An install cut off at any
// point leaves the installation directory holding one whole version, plus at
// most a leftover staging directory that clean_install_leftovers removes.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lunvor::updater {

/// The executable's name inside an installation and inside the archive.
inline constexpr std::string_view kExecutableName = "lunvor-desktop";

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
/// executable. Nothing is changed when this fails.
Result<std::string> install_archive(int archive_fd, const std::string& install_dir,
                                    const InstallLimits& limits = {},
                                    const InstallStep& on_step = {});

/// Removes staging directories that an interrupted install of `install_dir`
/// left beside it.
void clean_install_leftovers(const std::string& install_dir);

}  // namespace lunvor::updater
