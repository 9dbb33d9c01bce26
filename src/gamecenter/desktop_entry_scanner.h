#pragma once
// Games among desktop entries (the application-menu files of Linux desktops),
// read only as far as the "[Desktop Entry]" group's Name, Exec, Icon,
// Categories and NoDisplay keys.

#include <string>
#include <string_view>
#include <vector>

#include "gamecenter/records.h"

namespace lunvor::gamecenter {

/// The Exec value without field codes: split at runs of White_Space, tokens
/// beginning with "%" dropped, the rest joined by one space.
std::string clean_exec(std::string_view exec);

/// For each root in order and each ".desktop" file directly inside it:
/// appends a "linux_app" record for a visible entry with Name and Exec that is
/// no launcher shortcut and looks like a game (category, or a gaming keyword
/// in Name or Exec), when its slug is new. Unreadable files are passed over.
void scan_linux_desktop_roots(const std::vector<std::string>& roots, SeenSlugs& seen_slugs,
                              std::vector<DiscoveredGame>& games);

}  // namespace lunvor::gamecenter
