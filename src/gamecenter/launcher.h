#pragma once
// Starting a game the user picked in the web application: by handing a
// launcher URI to the system opener, by opening an application bundle, or by
// running a program directly. The call returns once the child has started and
// never waits for it.

#include <array>
#include <string>
#include <string_view>

#include "base/result.h"
#include "gamecenter/launch_result.h"

namespace lunvor::gamecenter {

/// The URI beginnings the URI route accepts, compared ASCII case-insensitively;
/// a URI equal to one of them is accepted too.
inline constexpr std::array<std::string_view, 11> LAUNCH_URI_PREFIXES = {
    "steam://",     "heroic://", "lutris:", "moonlight://", "com.epicgames.launcher://",
    "goggalaxy://", "gog://",    "itch://", "retroarch://", "https://",
    "http://"};

/// The programs that hand a URI or a bundle to the system. A text without a
/// slash is searched for on PATH.
struct SystemOpeners {
  /// Started with the URI as its only argument.
  std::string uri;
  /// Started with "-a", the bundle path and, when there are extra arguments,
  /// "--args" and those arguments.
  std::string bundle;
};

/// "/usr/bin/open" for both on macOS. Elsewhere the URI goes to "xdg-open";
/// the bundle route keeps "/usr/bin/open", which reports its start failure
/// where no such opener exists.
SystemOpeners default_openers();

/// Reads the JSON text of a LaunchPayload, picks a route and starts one child.
/// Returns the compact JSON of the LaunchResult, or one error text:
/// "Invalid launch payload: <reader message>", "No valid executable_path or
/// launch_uri provided", "Executable path is empty", "Failed to open macOS app
/// bundle: <error>", "Failed to launch executable '<program>': <error>",
/// "Unsupported URI scheme: <uri>", "Invalid control characters in URI",
/// "Failed to open URI: <error>". Uses default_openers().
Result<std::string> launch_local_game(std::string payload_json);

/// The same with the given openers in place of the system's, so tests can
/// record what would have been opened.
Result<std::string> launch_local_game(std::string payload_json, const SystemOpeners& openers);

}  // namespace lunvor::gamecenter
