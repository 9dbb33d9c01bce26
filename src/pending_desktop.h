#pragma once
// pending: replaced when url, gamecenter and launcher land.
// Declarations, as those modules publish them, of what the bridge commands
// call before the modules exist on main.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace lunvor {
// pending: replaced when url lands (lib/url_validation.h)
Result<std::string> validate_http_url(std::string_view input);
}  // namespace lunvor

namespace lunvor::gamecenter {
// pending: replaced when gamecenter lands (gamecenter/scan.h)
Result<std::string> scan_local_games(std::optional<std::vector<std::string>> custom_paths);
// pending: replaced when launcher lands (gamecenter/launcher.h)
Result<std::string> launch_local_game(std::string payload_json);
}  // namespace lunvor::gamecenter
