#pragma once
// pending: replaced when gamecenter lands.
// The declaration, as the game library publishes it in gamecenter/scan.h, of
// the scan that the bridge command calls before the module exists on main.

#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace lunvor::gamecenter {
// pending: replaced when gamecenter lands (gamecenter/scan.h)
Result<std::string> scan_local_games(std::optional<std::vector<std::string>> custom_paths);
}  // namespace lunvor::gamecenter
