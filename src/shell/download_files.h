#pragma once
// Where downloaded files go and under which names, without a toolkit.
//
// A server suggests a file name; safe_file_name turns it into one plain name
// in a folder. The web engine writes the data into a private folder of its
// own beside the target ("partial" folder, named with a prefix and marked by
// a file of the app's made with it), and
// only a complete file is moved to the first free name, "name.ext",
// "name (1).ext", "name (2).ext", ..., with a rename that never replaces an
// existing file. Nothing that was in the folder before is ever replaced,
// truncated or deleted. NoticeGate bounds how often refused downloads are told.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lunvor::shell {

/// The name used when nothing of the suggestion is left.
inline constexpr std::string_view kFallbackFileName = "download";
/// Longest name in bytes that safe_file_name returns; room stays for " (n)".
inline constexpr size_t kMaxFileNameBytes = 200;
/// Names a partial folder starts with (followed by six characters).
inline constexpr std::string_view kPartialPrefix = ".lunvor-download-";
/// The file inside a partial folder that marks it as the app's own.
inline constexpr std::string_view kPartialMarkName = ".lunvor-partial";
/// How many numbered names move_to_free_name tries before giving up.
inline constexpr unsigned kMaxNameNumber = 9999;

/// One plain file name from a server's suggestion: path separators become
/// "_", control and text-direction characters go, invalid UTF-8 becomes
/// U+FFFD, white space and dots at the start and white space at the end go
/// (no hidden file, no "." or ".."), the length is cut to kMaxFileNameBytes
/// keeping a short extension, and an empty result becomes kFallbackFileName.
std::string safe_file_name(std::string_view suggested);

/// `name` for n == 0, otherwise "stem (n).ext" ("stem (n)" without extension).
std::string numbered_name(std::string_view name, unsigned n);

/// The folder downloads go to: the desktop's download folder when one is
/// configured and it is not the home folder itself, else <home>/Downloads.
std::string download_folder(std::optional<std::string_view> configured, std::string_view home);

/// Creates a new partial folder in `folder` (mode 0700) with its mark file
/// and returns its path.
Result<std::string> make_partial_folder(const std::string& folder);

/// The path of the file the engine writes inside a partial folder.
std::string partial_data_path(const std::string& partial_folder);

/// Moves the file `from` into `folder` under `name`, or under the first
/// numbered name that is free, never replacing a file that exists; each try
/// is one atomic rename (or link) that fails when the name is taken.
/// Returns the new path.
Result<std::string> move_to_free_name(const std::string& from, const std::string& folder,
                                      std::string_view name);

/// Removes a partial folder and the files the engine left in it.
void remove_partial_folder(const std::string& partial_folder);

/// Removes the partial folders in `folder` that a process of the app left
/// when it ended without cleaning up: folders of this user named like ours
/// that hold the mark file (a regular file of this user). Any other folder
/// stays, whatever its name. Returns how many were removed.
int remove_leftover_partials(const std::string& folder);

/// Bytes an unprivileged user may still write on the file system of `path`.
std::optional<uint64_t> free_bytes(const std::string& path);

/// At most one notice every `gap`, so that a page that keeps starting
/// refused downloads cannot flood the desktop with notifications.
class NoticeGate {
 public:
  using Clock = std::chrono::steady_clock;
  explicit NoticeGate(Clock::duration gap) : m_gap(gap) {}
  /// Whether a notice may be shown at `now`; when it may, the next one waits
  /// for `gap` from `now`.
  bool due(Clock::time_point now);

 private:
  Clock::duration m_gap;
  std::optional<Clock::time_point> m_last;
};

}  // namespace lunvor::shell
