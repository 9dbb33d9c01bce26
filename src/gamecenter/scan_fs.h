#pragma once
// Read-only file-system helpers of the game scanners. Paths are raw byte
// strings (they need not be valid UTF-8); every helper answers "no" or
// "nothing" on failure instead of reporting an error, because a scan passes
// over whatever it cannot read.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lunvor::gamecenter {

/// Largest file a scanner reads. Launcher files are a few kilobytes; a bigger
/// file is passed over as unreadable, so a stray huge file cannot exhaust memory.
inline constexpr std::uint64_t kMaxScanFileBytes = 16u * 1024 * 1024;

/// True when a status query that follows symbolic links succeeds, whatever
/// the kind of file. A dangling link or a link loop does not exist.
bool path_exists(const std::string& path);

/// True when `path` is a directory, symbolic links followed; false when that
/// cannot be told.
bool is_directory(const std::string& path);

/// True when `path` is a regular file, symbolic links followed.
bool is_regular_file(const std::string& path);

/// Joins two paths: an absolute `rel` replaces `base`; otherwise one "/" goes
/// between them unless `base` is empty or already ends with "/".
std::string join_path(std::string_view base, std::string_view rel);

/// Reads a whole regular file as UTF-8 text. Nothing when the file cannot be
/// opened, is no regular file (a directory, a pipe, a device), holds more than
/// kMaxScanFileBytes or is not valid UTF-8. Never blocks on a pipe.
std::optional<std::string> read_utf8_file(const std::string& path);

/// read_utf8_file into `out`, whose storage is reused from call to call;
/// returns false where read_utf8_file gives nothing, and `out` then holds
/// nothing useful.
bool read_utf8_file(const std::string& path, std::string& out);

/// One entry of a directory listing, valid during the visit only. Both the
/// name and the listed directory are raw bytes; the entry's path (the
/// directory joined with the name) is built only when asked for.
class DirEntry {
 public:
  DirEntry(std::string_view dir, std::string_view name, unsigned char type)
      : m_dir(dir), m_name(name), m_type(type) {}
  std::string_view name() const { return m_name; }
  std::string path() const { return join_path(m_dir, m_name); }
  /// Whether the entry is a directory, symbolic links followed; answered from
  /// the listing where it can be, by a status query otherwise.
  bool is_directory() const;

 private:
  std::string_view m_dir;
  std::string_view m_name;
  unsigned char m_type;  // a d_type value of the listing
};

/// Calls `visit` for each entry of the directory `dir` ("." and ".." left
/// out) in the order the file system yields them. Returns false when the
/// directory cannot be opened; an error in the middle ends the listing.
bool list_directory(const std::string& dir, const std::function<void(const DirEntry&)>& visit);

/// The text after the last "." of a file name; nothing when the name has no
/// dot or its only dot is its first character.
std::optional<std::string_view> file_extension(std::string_view file_name);

/// The file name without its last dot and extension (the whole name when it
/// has no extension).
std::string_view file_stem(std::string_view file_name);

/// The last component of a path, trailing separators and "." components left
/// out; nothing for a root, an empty path or a path ending in "..".
std::optional<std::string_view> last_component(std::string_view path);

/// A path as text: every ill-formed UTF-8 sequence becomes U+FFFD.
std::string path_text(std::string_view path);
std::string path_text(std::string&& path);

}  // namespace lunvor::gamecenter
