// Wake-on-LAN sender: MAC parsing, the magic packet and its one broadcast.

#include "wol/wol.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "os/error.h"
#include "os/fd.h"

namespace lunvor {
namespace {

constexpr uint16_t kWolPort = 9;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

sockaddr_in ipv4_address(in_addr_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  return sa;
}

}  // namespace

Result<MacAddress> parse_mac(std::string_view text) {
  // Non-ASCII characters are UTF-8 bytes >= 0x80, which are never hex digits,
  // so filtering bytes drops them exactly as it drops other characters.
  std::array<int, 12> digits{};
  size_t count = 0;
  for (char c : text) {
    int v = hex_value(c);
    if (v < 0) continue;
    if (count == digits.size()) return fail(std::string(kInvalidMacText));
    digits[count++] = v;
  }
  if (count != digits.size()) return fail(std::string(kInvalidMacText));
  MacAddress mac{};
  for (size_t i = 0; i < mac.size(); ++i) {
    mac[i] = static_cast<uint8_t>(digits[2 * i] << 4 | digits[2 * i + 1]);
  }
  return mac;
}

Result<MacAddress> mac_for_text(std::string_view text) {
  if (text == kBroadcastMacWord) return MacAddress{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return parse_mac(text);
}

MagicPacket build_magic_packet(const MacAddress& mac) {
  MagicPacket packet{};
  std::fill_n(packet.begin(), 6, uint8_t{0xFF});
  for (size_t rep = 0; rep < 16; ++rep) {
    std::copy(mac.begin(), mac.end(), packet.begin() + 6 + rep * mac.size());
  }
  return packet;
}

Result<void> send_magic_packet(std::string_view mac_text) {
  MacAddress mac = LUNVOR_TRY(mac_for_text(mac_text));
  MagicPacket packet = build_magic_packet(mac);

  os::UniqueFd sock(::socket(AF_INET, SOCK_DGRAM, 0));
  if (sock.get() < 0) return fail(os::errno_text(errno));
  // Keep the descriptor out of games launched meanwhile.
  ::fcntl(sock.get(), F_SETFD, FD_CLOEXEC);
  sockaddr_in local = ipv4_address(INADDR_ANY, 0);
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return fail(os::errno_text(errno));
  }
  int on = 1;
  if (::setsockopt(sock.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    return fail(os::errno_text(errno));
  }
  sockaddr_in target = ipv4_address(INADDR_BROADCAST, kWolPort);
  // The byte count the system reports is not looked at: a datagram goes out
  // whole or not at all.
  if (::sendto(sock.get(), packet.data(), packet.size(), 0,
               reinterpret_cast<const sockaddr*>(&target), sizeof target) < 0) {
    return fail(os::errno_text(errno));
  }
  return {};
}

}  // namespace lunvor
