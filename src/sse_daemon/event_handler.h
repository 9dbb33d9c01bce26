#pragma once
// Turns one event of the server's notification stream into at most one
// desktop notification: drops blank and malformed data, repeats, chatter,
// deletions and edits, and everything that arrives while window "main" has
// the focus.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "desktop/desktop.h"
#include "json/json.h"

namespace lunvor::sse_daemon {

/// When the set of seen identifiers holds more than this many at the moment a
/// new one is added, it is emptied first; so it never holds more than 101.
inline constexpr std::size_t SEEN_EVENT_IDS_LIMIT = 100;

/// Event kinds (`category`, else `type`) that are never shown.
inline constexpr std::array<std::string_view, 4> IGNORED_EVENT_KINDS = {
    "ping", "keepalive", "chat_typing", "chat_presence"};

/// Values of `data.action` that are never shown.
inline constexpr std::array<std::string_view, 2> IGNORED_EVENT_ACTIONS = {"delete", "edit"};

/// The identifiers of events already handled, for dropping repeats. Lives as
/// long as the stream task, across reconnections and target changes, and is
/// used by that task's thread only.
class SeenEventIds {
 public:
  /// Records `id`; false when it was already recorded (a repeat). Empties the
  /// set first when it holds more than SEEN_EVENT_IDS_LIMIT identifiers.
  bool insert(const std::string& id);

  std::size_t size() const;

 private:
  std::unordered_set<std::string> m_ids;
};

/// The identifier of an event object: `id` as text unchanged, or an integer
/// `id` that fits in 64 signed bits as its decimal text. Anything else (absent,
/// null, fraction, exponent, out of range, other types) has none.
std::optional<std::string> event_identifier(const json::Value& event);

/// Handles the data text of one stream event: never fails, never reports.
/// Asks window "main" of `app` whether it has the focus (a missing window or
/// a failed answer count as not focused) and shows the notification through
/// `app.notifications()`, ignoring a failure to show it.
void handle_stream_event(std::string_view data, desktop::AppHandle& app, SeenEventIds& seen);

}  // namespace lunvor::sse_daemon
