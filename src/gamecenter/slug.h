#pragma once
// Slugs (the lower-case ASCII identifiers of found games) and the gaming
// keywords that tell games and game tools from other applications.

#include <array>
#include <string>
#include <string_view>

namespace lunvor::gamecenter {

/// The 42 keywords in the order they are tested: launchers, emulators,
/// streaming clients and game stores, all lower-case ASCII.
inline constexpr std::array<std::string_view, 42> gaming_keywords = {
    "moonlight",   "sunshine",   "steam",     "heroic",        "lutris",     "retroarch",
    "dolphin",     "pcsx2",      "rpcs3",     "ryujinx",       "yuzu",       "suyu",
    "cemu",        "ppsspp",     "openemu",   "crossover",     "whisky",     "chiaki",
    "parsec",      "geforce",    "minecraft", "prismlauncher", "multimc",    "curseforge",
    "modrinth",    "epic games", "epicgames", "gog galaxy",    "battle.net", "ubisoft",
    "roblox",      "itch",       "playcover", "ryubing",       "azahar",     "xemu",
    "duckstation", "melonds",    "mame",      "scummvm",       "dosbox",     "godot",
};

/// Longest slug that slugify returns.
inline constexpr size_t kMaxSlugLength = 80;

/// The slug of a text: ASCII letters (lower-cased) and digits kept, every run
/// of other characters (non-ASCII letters included, no transliteration)
/// between two kept ones becomes one "-", none at either end; cut to 80
/// characters with trailing "-" removed; "local-game" when nothing is kept.
std::string slugify(std::string_view text);

/// True when the ASCII-lower-cased text contains one of gaming_keywords as a
/// run of bytes anywhere, word boundaries ignored.
bool contains_gaming_keyword(std::string_view text);

}  // namespace lunvor::gamecenter
