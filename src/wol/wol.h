#pragma once
// Wake-on-LAN: builds the magic packet for a MAC address given as text and
// sends it once as a UDP broadcast to port 9 of the local network.

#include <array>
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace lunvor {

using MacAddress = std::array<uint8_t, 6>;
using MagicPacket = std::array<uint8_t, 102>;

/// The text that stands for the broadcast MAC address FF:FF:FF:FF:FF:FF. Only
/// this exact spelling counts: no trimming, no case folding.
inline constexpr std::string_view kBroadcastMacWord = "DEFAULT";

/// The error text for every MAC text that does not hold exactly 12 hex digits.
inline constexpr std::string_view kInvalidMacText = "Ungültige MAC-Adresse";

/// Reads a MAC text: keeps only the characters 0-9, a-f and A-F (everything
/// else, separators and non-ASCII included, is dropped), and needs exactly 12
/// of them, read as six hex pairs left to right. Otherwise fails with
/// kInvalidMacText.
Result<MacAddress> parse_mac(std::string_view text);

/// The MAC for a `send_magic_packet` argument: the broadcast MAC for exactly
/// "DEFAULT", otherwise what parse_mac makes of the text.
Result<MacAddress> mac_for_text(std::string_view text);

/// The 102-byte magic packet: six 0xFF bytes, then the MAC 16 times.
MagicPacket build_magic_packet(const MacAddress& mac);

/// Sends the magic packet for `mac` (see mac_for_text) in one UDP datagram
/// from 0.0.0.0:0 with broadcasting on to 255.255.255.255:9. Blocks the
/// calling thread for the send. Errors: kInvalidMacText, or the operating
/// system's text for a failed socket, bind, broadcast switch or send; the
/// socket is closed on every path.
Result<void> send_magic_packet(std::string_view mac);

}  // namespace lunvor
