#include "gamecenter/scan_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "gamecenter/listing_cache.h"
#include "os/fd.h"

namespace lunvor::gamecenter {

namespace {

/// text::is_valid_utf8 after a word-at-a-time skip over the leading ASCII
/// bytes, which is all of most launcher files. A run of ASCII bytes always
/// ends at a character boundary, so the rest is validated on its own.
bool is_valid_utf8_text(std::string_view s) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & kHighBits) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i == s.size() || text::is_valid_utf8(s.substr(i));
}

}  // namespace

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string join_path(std::string_view base, std::string_view rel) {
  if (!rel.empty() && rel.front() == '/') return std::string(rel);
  std::string out;
  out.reserve(base.size() + 1 + rel.size());
  out.append(base);
  if (!base.empty() && base.back() != '/') out += '/';
  out.append(rel);
  return out;
}

bool read_utf8_file(const std::string& path, std::string& out) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer; the
  // regular-file test below then turns it away.
  os::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) return false;
  int fd = file.get();

  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxScanFileBytes) return false;

  // The size is only a hint: the file may change while it is read, and some
  // regular files report 0. Read to the end, never past the cap.
  auto grow_to = [&out](size_t n) {
    out.resize_and_overwrite(n, [](char*, size_t k) { return k; });
  };
  grow_to(static_cast<size_t>(st.st_size) + 1);
  size_t used = 0;
  while (true) {
    if (used == out.size()) {
      if (out.size() > kMaxScanFileBytes) return false;
      grow_to(std::min<size_t>(out.size() * 2 + 4096, kMaxScanFileBytes + 1));
    }
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  if (used > kMaxScanFileBytes) return false;
  out.resize(used);
  return is_valid_utf8_text(out);
}

std::optional<std::string> read_utf8_file(const std::string& path) {
  std::string data;
  if (!read_utf8_file(path, data)) return std::nullopt;
  return data;
}

bool DirEntry::is_directory() const {
  if (m_type == DT_DIR) return true;
  // A link, or a file system that does not report kinds, needs a status query.
  if (m_type == DT_LNK || m_type == DT_UNKNOWN) return gamecenter::is_directory(path());
  return false;
}

bool list_directory(const std::string& dir, const std::function<void(const DirEntry&)>& visit) {
  ListingCache* cache = ListingCache::current();
  ListingCache::Listing* kept = cache != nullptr ? cache->find(dir) : nullptr;
  using State = ListingCache::Listing::State;
  if (kept != nullptr && kept->state == State::Complete) {
    for (size_t i = 0; i < kept->types.size(); ++i) {
      auto [offset, length] = kept->spans[i];
      visit(DirEntry(dir, std::string_view(kept->names).substr(offset, length), kept->types[i]));
    }
    return true;
  }
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  // A listing asked for again while it is being recorded (a visit that lists
  // the same path) is listed from the disk and not recorded twice.
  ListingCache::Listing* record =
      kept != nullptr && kept->state == State::Unlisted ? kept : nullptr;
  if (record != nullptr) record->state = State::Recording;
  while (true) {
    errno = 0;
    const struct dirent* e = ::readdir(d);
    if (e == nullptr) break;  // end of the listing, or an error that ends it
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (record != nullptr) {
      record->spans.emplace_back(record->names.size(), name.size());
      record->names.append(name);
      record->types.push_back(e->d_type);
    }
    visit(DirEntry(dir, name, e->d_type));
  }
  ::closedir(d);
  if (record != nullptr) record->state = State::Complete;
  return true;
}

std::optional<std::string_view> file_extension(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

std::string_view file_stem(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return file_name;
  return file_name.substr(0, dot);
}

std::optional<std::string_view> last_component(std::string_view path) {
  // Leave out trailing separators and trailing "." components ("a/b/." is "b").
  while (true) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.size() >= 2 && path.ends_with("/.")) {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

std::string path_text(std::string_view path) {
  return is_valid_utf8_text(path) ? std::string(path) : text::to_utf8_lossy(path);
}

std::string path_text(std::string&& path) {
  return is_valid_utf8_text(path) ? std::move(path) : text::to_utf8_lossy(path);
}

}  // namespace lunvor::gamecenter
