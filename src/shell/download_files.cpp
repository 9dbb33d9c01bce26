#include "shell/download_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/text.h"
#include "os/error.h"

namespace lunvor::shell {

namespace {

/// Longest extension (with its dot) that a shortened name keeps.
constexpr size_t kMaxExtensionBytes = 16;

/// Characters a file name never carries: controls (C0, DEL, C1), line and
/// paragraph separators, and the marks and overrides that change the
/// direction of text (they can make "gnp.exe" read as "exe.png").
bool is_dropped(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
         c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

/// The extension of `name` with its dot: after the last dot that is not the
/// first character; empty when there is none.
std::string_view extension_of(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

/// `s` cut to at most `bytes` bytes, never inside a UTF-8 sequence.
std::string_view cut_utf8(std::string_view s, size_t bytes) {
  if (s.size() <= bytes) return s;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80) --end;
  return s.substr(0, end);
}

std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  std::string name;
  size_t pos = 0;
  while (pos < suggested.size()) {
    char32_t c = text::decode_utf8(suggested, pos);  // invalid bytes: U+FFFD
    if (c == '/' || c == '\\') {
      name += '_';
    } else if (!is_dropped(c)) {
      text::append_utf8(name, c);
    }
  }
  // No hidden file, no "." or "..": white space and dots go from the start.
  std::string_view rest = name;
  while (true) {
    std::string_view trimmed = text::trim_start(rest);
    while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
    if (trimmed.size() == rest.size()) break;
    rest = trimmed;
  }
  rest = text::trim_end(rest);
  if (rest.size() > kMaxFileNameBytes) {
    std::string_view extension = extension_of(rest);
    if (extension.size() > kMaxExtensionBytes) extension = {};
    std::string_view stem = rest.substr(0, rest.size() - extension.size());
    std::string shortened(text::trim_end(cut_utf8(stem, kMaxFileNameBytes - extension.size())));
    shortened += extension;
    return shortened.empty() || shortened.front() == '.' ? std::string(kFallbackFileName)
                                                         : shortened;
  }
  if (rest.empty()) return std::string(kFallbackFileName);
  return std::string(rest);
}

std::string numbered_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  std::string_view extension = extension_of(name);
  std::string numbered(name.substr(0, name.size() - extension.size()));
  numbered += " (" + std::to_string(n) + ")";
  numbered += extension;
  return numbered;
}

std::string download_folder(std::optional<std::string_view> configured, std::string_view home) {
  auto without_trailing_slashes = [](std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
  };
  if (configured && !configured->empty() && configured->front() == '/' &&
      without_trailing_slashes(*configured) != without_trailing_slashes(home)) {
    return std::string(without_trailing_slashes(*configured));
  }
  return join(without_trailing_slashes(home), "Downloads");
}

Result<std::string> make_partial_folder(const std::string& folder) {
  std::string path = join(folder, kPartialPrefix) + "XXXXXX";
  if (!mkdtemp(path.data())) {
    return fail("cannot create a folder for the download in " + folder + ": " +
                os::os_error_text(errno));
  }
  // The mark is what tells a later start that this folder is the app's own
  // and may go with everything in it; a folder without it is never removed.
  const std::string mark = join(path, kPartialMarkName);
  int fd = open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    rmdir(path.c_str());
    return fail("cannot mark the folder for the download in " + folder + ": " +
                os::os_error_text(error));
  }
  close(fd);
  return path;
}

std::string partial_data_path(const std::string& partial_folder) {
  return join(partial_folder, "data");
}

Result<std::string> move_to_free_name(const std::string& from, const std::string& folder,
                                      std::string_view name) {
  for (unsigned n = 0; n <= kMaxNameNumber; ++n) {
    std::string target = join(folder, numbered_name(name, n));
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return target;
    }
    int error = errno;
    if (error == EEXIST) continue;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
      return fail("cannot move the download to " + target + ": " + os::os_error_text(error));
    }
    // A file system without the no-replace rename: a new link fails just as
    // surely when the name is taken.
    if (link(from.c_str(), target.c_str()) == 0) {
      unlink(from.c_str());
      return target;
    }
    error = errno;
    if (error == EEXIST) continue;
    return fail("cannot move the download to " + target + ": " + os::os_error_text(error));
  }
  return fail("no free name for " + std::string(name) + " in " + folder);
}

void remove_partial_folder(const std::string& partial_folder) {
  int fd = open(partial_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (DIR* dir = fdopendir(fd)) {
    while (const dirent* entry = readdir(dir)) {
      std::string_view entry_name = entry->d_name;
      if (entry_name == "." || entry_name == "..") continue;
      unlinkat(dirfd(dir), entry->d_name, 0);  // the engine writes files only
    }
    closedir(dir);  // closes fd
  } else {
    close(fd);
  }
  rmdir(partial_folder.c_str());
}

int remove_leftover_partials(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* entry = readdir(dir)) {
    std::string_view entry_name = entry->d_name;
    if (!entry_name.starts_with(kPartialPrefix) || entry_name.size() != kPartialPrefix.size() + 6) {
      continue;
    }
    struct stat info {};
    if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
      continue;
    }
    const std::string partial = join(folder, entry_name);
    struct stat mark {};
    if (lstat(join(partial, kPartialMarkName).c_str(), &mark) != 0 || !S_ISREG(mark.st_mode) ||
        mark.st_uid != geteuid()) {
      continue;  // not made by the app: the user's, whatever its name
    }
    remove_partial_folder(partial);
    ++removed;
  }
  closedir(dir);
  return removed;
}

std::optional<uint64_t> free_bytes(const std::string& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

bool NoticeGate::due(Clock::time_point now) {
  if (m_last && now - *m_last < m_gap) return false;
  m_last = now;
  return true;
}

}  // namespace lunvor::shell
