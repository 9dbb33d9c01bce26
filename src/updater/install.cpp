#include "updater/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "package_info.h"
#include "updater/release.h"

namespace lunvor::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagingMark = ".update-";

std::string staging_prefix(const fs::path& install_dir) {
  return "." + install_dir.filename().string() + std::string(kStagingMark);
}

/// The installation directory without a trailing slash.
fs::path directory_of(const std::string& install_dir) {
  fs::path dir(install_dir);
  return dir.has_filename() ? dir : dir.parent_path();
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

/// libarchive's text for the last error of `a` (or, when it has none, of
/// `also`: extracting reports some failures on the reading side, some on the
/// writing one), with the error number's text when it adds to it ("Write
/// failed: No space left on device"). libarchive's text is NULL when the
/// failing step set none (a cut-off gzip stream): then the error number's
/// text alone, or a fixed one.
std::string archive_text(archive* a, archive* also = nullptr) {
  std::string text;
  int code = 0;
  for (archive* side : {a, also}) {
    if (!side) continue;
    const char* raw = archive_error_string(side);
    if (text.empty() && raw && *raw && std::string_view(raw) != "(null)") text = raw;
    if (code <= 0) code = archive_errno(side);
  }
  const std::string cause = code > 0 ? std::strerror(code) : "";
  if (text.empty()) return cause.empty() ? "unknown error" : cause;
  if (!cause.empty() && text.find(cause) == std::string::npos) text += ": " + cause;
  return text;
}

/// The permission bits a package manager would give: no setuid, setgid or
/// sticky bit, no group or world write; the owner may always read and write
/// (and enter a folder), so that a later update can replace it.
mode_t installed_mode(mode_t archive_mode, bool folder) {
  mode_t mode = (archive_mode & 0755) | S_IRUSR | S_IWUSR;
  if (folder) mode |= S_IXUSR;
  return mode;
}

/// Checks the name of the archive's top folder, the first thing the archive
/// names, against the one the packaging gives the expected release: a folder
/// of the release of another machine type is refused as such.
Result<void> check_top_folder(const std::string& top, const ExpectedRelease& expected) {
  const std::string wanted = archive_top_folder(expected.release, expected.platform);
  if (top == wanted) return {};
  const std::string prefix = std::string(config::kPackageName) + "_";
  const std::string::size_type at = top.rfind("_linux-");
  if (top.starts_with(prefix) && at != std::string::npos && at >= prefix.size()) {
    const std::string platform = top.substr(at + 1);
    if (platform != expected.platform) {
      return fail("the update archive is for " + platform + ", not for this machine's " +
                  expected.platform + " (its top folder is " + top + ")");
    }
  }
  return fail("the update archive's top folder is " + top + ", not " + wanted);
}

/// Makes the folders that the entry `name` lies in below `staging` and that
/// do not exist yet: with the mode of a listed folder, set by chmod, so that
/// the process umask plays no part (libarchive would make them with the
/// umask's mode). `made` holds the folders known to exist.
Result<void> make_implied_folders(const fs::path& staging, std::string name,
                                  std::set<std::string>& made) {
  // A listed folder itself is left to the unpacking, which gives it its mode.
  while (name.ends_with('/')) name.pop_back();
  for (std::string::size_type slash = name.find('/'); slash != std::string::npos;
       slash = name.find('/', slash + 1)) {
    const std::string folder = name.substr(0, slash);
    if (folder.empty() || folder.ends_with('/') || made.contains(folder)) continue;
    const fs::path path = staging / folder;
    if (mkdir(path.c_str(), S_IRWXU) == 0) {
      if (chmod(path.c_str(), installed_mode(0755, true)) != 0) {
        return fail(errno_text("unpacking " + folder + " failed"));
      }
    } else if (errno != EEXIST) {
      return fail(errno_text("unpacking " + folder + " failed"));
    }
    made.insert(folder);
  }
  return {};
}

/// Reads the version the unpacked release `fresh` names in its VERSION file
/// and checks it against `expected`.
Result<void> check_archive_version(const fs::path& fresh, const ExpectedRelease& expected) {
  const fs::path file = fresh / kVersionFileName;
  constexpr off_t kMaxSize = 256;
  struct stat info {};
  if (lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxSize) {
    return fail("the update archive does not name its version (it holds no " +
                std::string(kVersionFileName) + " file)");
  }
  std::string text(static_cast<size_t>(info.st_size), '\0');
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(errno_text("reading the update archive's version failed"));
  ssize_t got = read(fd, text.data(), text.size());
  close(fd);
  if (got < 0) return fail(errno_text("reading the update archive's version failed"));
  text.resize(static_cast<size_t>(got));
  if (text.ends_with('\n')) text.pop_back();
  auto version = config::parse_semver(text);
  if (!version) {
    return fail("the update archive's version \"" + text +
                "\" is not a semantic version: " + version.error());
  }
  const std::string named = config::to_string(*version);
  const std::string release = config::to_string(expected.release);
  if (named != release) {
    return fail("the update archive holds version " + named + ", not the release manifest's " +
                release);
  }
  if (compare_versions(*version, expected.running) <= 0) {
    return fail("the update archive holds version " + named +
                ", which is not newer than the running " + config::to_string(expected.running));
  }
  return {};
}

/// Removes a directory tree when it goes out of scope, unless released.
class TreeRemover {
 public:
  explicit TreeRemover(fs::path path) : m_path(std::move(path)) {}
  ~TreeRemover() {
    if (m_path.empty()) return;
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  void release() { m_path.clear(); }

 private:
  fs::path m_path;
};

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteDisk = std::unique_ptr<archive, decltype(&archive_write_free)>;

/// Unpacks into `staging`; returns the name of the archive's one top
/// directory, which must be the expected release's.
Result<std::string> unpack(int fd, const fs::path& staging, const ExpectedRelease& expected,
                           const InstallLimits& limits, const InstallStep& on_step) {
  if (lseek(fd, 0, SEEK_SET) != 0) return fail(errno_text("reading the update archive failed"));
  ReadArchive in(archive_read_new(), archive_read_free);
  WriteDisk out(archive_write_disk_new(), archive_write_free);
  if (!in || !out) return fail("the update archive could not be read: out of memory");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_fd(in.get(), fd, 1 << 16) != ARCHIVE_OK) {
    return fail("the update archive could not be read: " + archive_text(in.get()));
  }
  std::string top;
  std::set<std::string> folders;  // below `staging`, known to exist
  uint64_t total = 0, entries = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      return fail("the update archive is damaged: " + archive_text(in.get()));
    }
    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name ? raw_name : "";
    while (name.starts_with("./")) name.erase(0, 2);
    mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR) {
      return fail("the update archive holds " + name + ", which is neither a file nor a folder");
    }
    if (archive_entry_hardlink(entry)) return fail("the update archive holds a link: " + name);
    // Entries are written below the staging folder's absolute path, so the
    // names themselves must be relative and stay inside it.
    if (name.starts_with('/') || name == ".." || name.starts_with("../") ||
        name.find("/../") != std::string::npos || name.ends_with("/..")) {
      return fail("the update archive holds an entry outside its top folder: " + name);
    }
    std::string first = name.substr(0, name.find('/'));
    if (first.empty() || first == "." || first == "..") {
      return fail("the update archive holds an entry outside its top folder: " + name);
    }
    if (top.empty()) {
      LUNVOR_TRY(check_top_folder(first, expected));
      top = first;
    }
    if (first != top) return fail("the update archive holds more than one top folder");
    if (++entries > limits.max_entries) return fail("the update archive holds too many entries");
    la_int64_t size = archive_entry_size(entry);
    total += size > 0 ? static_cast<uint64_t>(size) : 0;
    if (total > limits.max_unpacked_bytes) {
      return fail("the update archive unpacks to more than " +
                  std::to_string(limits.max_unpacked_bytes) + " bytes");
    }
    LUNVOR_TRY(make_implied_folders(staging, name, folders));
    std::string target = (staging / name).string();
    archive_entry_set_pathname(entry, target.c_str());
    archive_entry_set_perm(entry, installed_mode(archive_entry_perm(entry), type == AE_IFDIR));
    if (archive_read_extract2(in.get(), entry, out.get()) != ARCHIVE_OK) {
      return fail("unpacking " + name + " failed: " + archive_text(in.get(), out.get()));
    }
    if (on_step && entries == 1) on_step("unpacking");
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return fail("unpacking the update failed: " + archive_text(out.get()));
  }
  if (top.empty()) return fail("the update archive is empty");
  return top;
}

}  // namespace

std::string archive_top_folder(const config::SemVer& version, std::string_view platform) {
  return std::string(config::kPackageName) + "_" + config::to_string(version) + "_" +
         std::string(platform);
}

Result<void> check_portable_installation(const std::string& install_dir) {
  fs::path dir = directory_of(install_dir);
  struct stat marker {};
  bool portable = !dir.string().starts_with("/usr/") &&
                  lstat((dir / "INSTALL").c_str(), &marker) == 0 && S_ISREG(marker.st_mode);
  if (!portable || access(dir.c_str(), W_OK) != 0 || access(dir.parent_path().c_str(), W_OK) != 0) {
    return fail("this installation of Lunvor (" + install_dir +
                ") cannot be changed by the application; update it through the system's package "
                "manager");
  }
  return {};
}

Result<std::string> install_archive(int archive_fd, const std::string& install_dir,
                                    const ExpectedRelease& expected, const InstallLimits& limits,
                                    const InstallStep& on_step) {
  const fs::path dir = directory_of(install_dir);
  LUNVOR_TRY(check_portable_installation(install_dir));
  std::string pattern = (dir.parent_path() / (staging_prefix(dir) + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return fail(errno_text("creating the update folder failed"));
  TreeRemover remove_staging(pattern);
  // Without links on its path, so that the symlink guard of the unpacking
  // only judges what the archive makes.
  std::error_code error;
  const fs::path staging = fs::canonical(pattern, error);
  if (error) return fail("creating the update folder failed: " + error.message());
  if (on_step) on_step("staging");

  std::string top = LUNVOR_TRY(unpack(archive_fd, staging, expected, limits, on_step));
  const fs::path fresh = staging / top;
  struct stat info {};
  const fs::path executable = fresh / kExecutableName;
  if (lstat(fresh.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail("the update archive's top entry is not a folder");
  }
  if (lstat(executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      !(info.st_mode & S_IXUSR)) {
    return fail("the update archive holds no executable " + std::string(kExecutableName));
  }
  if (lstat((fresh / "INSTALL").c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail("the update archive is not a portable release (it holds no INSTALL file)");
  }
  LUNVOR_TRY(check_archive_version(fresh, expected));
  // Everything written must be on disk before it becomes the installation.
  if (int staging_fd = open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); staging_fd >= 0) {
    syncfs(staging_fd);
    close(staging_fd);
  }
  if (on_step) on_step("unpacked");

  // One atomic exchange: the installation directory holds either version.
  if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS)
      return fail(errno_text("replacing the installation failed"));
    // A file system without the exchange: two renames, the old one kept
    // until the new one is in place.
    const fs::path old = staging / "previous";
    if (rename(dir.c_str(), old.c_str()) != 0)
      return fail(errno_text("replacing the installation failed"));
    if (rename(fresh.c_str(), dir.c_str()) != 0) {
      int saved = errno;
      (void)rename(old.c_str(), dir.c_str());
      errno = saved;
      return fail(errno_text("replacing the installation failed"));
    }
  }
  if (on_step) on_step("swapped");
  return (dir / kExecutableName).string();  // the staging folder with the old version goes
}

void clean_install_leftovers(const std::string& install_dir) {
  const fs::path dir = directory_of(install_dir);
  const std::string prefix = staging_prefix(dir);
  std::error_code ec;
  for (fs::directory_iterator it(dir.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) fs::remove_all(it->path(), ignored);
  }
}

}  // namespace lunvor::updater
