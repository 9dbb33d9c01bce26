// Wake-on-LAN: MAC texts, packets byte for byte, and one real broadcast
// received inside the test's own network namespace.

#include "wol/wol.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "../../support/private_netns.h"

namespace lunvor {
namespace {

MacAddress mac(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f) {
  return {a, b, c, d, e, f};
}

const MacAddress kBroadcast = mac(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF);
const MacAddress kSample = mac(0x00, 0x11, 0x22, 0x33, 0x44, 0x55);

TEST(Wol, MacTextsForTheSender) {
  struct Case {
    std::string text;
    std::optional<MacAddress> expected;  // nullopt: "Ungültige MAC-Adresse"
  };
  const Case cases[] = {
      {"DEFAULT", kBroadcast},
      // Only the exact word is the shortcut; other spellings are filtered
      // like any MAC text and keep four hex digits.
      {"default", std::nullopt},
      {"Default", std::nullopt},
      {" DEFAULT", std::nullopt},
      {"DEFAULT ", std::nullopt},
      {"00:11:22:33:44:55", kSample},
      {"00-11-22-33-44-55", kSample},
      {"0011.2233.4455", kSample},
      {"001122334455", kSample},
      {"aa:BB:cc:DD:ee:FF", mac(0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF)},
      {"zz00:11:22:33:44:55", kSample},
      {"00:11:22:33:44:55 \xC3\xA4\xE2\x82\xAC", kSample},  // non-ASCII vanishes
      {"MAC 00:11:22:33:44:55", std::nullopt},              // A and C count: 14 digits
      {"", std::nullopt},
      {"00:11:22:33:44", std::nullopt},
      {"00:11:22:33:44:55:66", std::nullopt},
      {"01:02:03:04:05:06", mac(1, 2, 3, 4, 5, 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: '" + c.text + "'");
    auto got = mac_for_text(c.text);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.expected);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), "Ungültige MAC-Adresse");
    }
  }
  // parse_mac knows no shortcut: the word itself keeps d, e, f, a.
  EXPECT_EQ(parse_mac("DEFAULT").error(), "Ungültige MAC-Adresse");
}

TEST(Wol, PacketsByteForByte) {
  MagicPacket all_ff = build_magic_packet(kBroadcast);
  EXPECT_EQ(all_ff.size(), 102u);
  for (size_t i = 0; i < all_ff.size(); ++i) ASSERT_EQ(all_ff[i], 0xFF) << "byte " << i;

  MagicPacket counted = build_magic_packet(mac(1, 2, 3, 4, 5, 6));
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(counted[i], 0xFF) << "byte " << i;
  for (size_t i = 6; i < counted.size(); ++i) {
    EXPECT_EQ(counted[i], (i - 6) % 6 + 1) << "byte " << i;
  }
  EXPECT_EQ(counted[6], 0x01);
  EXPECT_EQ(counted[101], 0x06);
}

TEST(Wol, InvalidMacSendsNothing) {
  // Refused before any socket exists, so this is safe outside a namespace.
  auto sent = send_magic_packet("not a mac");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), "Ungültige MAC-Adresse");
}

// Body run inside the namespace: listen on port 9, send, compare what arrives.
int receive_one_packet(std::string_view mac_text, const MagicPacket& expected, std::string& out) {
  int listener = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(9);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    out = "cannot bind the listener on port 9";
    return 2;
  }
  timeval tv{5, 0};
  ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto sent = send_magic_packet(mac_text);
  if (!sent) {
    out = "send failed: " + sent.error();
    return 3;
  }
  uint8_t buf[512];
  sockaddr_in from{};
  socklen_t from_len = sizeof from;
  ssize_t n =
      ::recvfrom(listener, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
  ::close(listener);
  if (n < 0) {
    out = "nothing received";
    return 4;
  }
  if (n != static_cast<ssize_t>(expected.size()) ||
      !std::equal(expected.begin(), expected.end(), buf)) {
    out = "received " + std::to_string(n) + " bytes that differ from the packet";
    return 5;
  }
  if (ntohs(from.sin_port) == 0 || ntohs(from.sin_port) == 9) {
    out = "unexpected source port";
    return 6;
  }
  return 0;
}

TEST(Wol, RealBroadcastArrivesInsidePrivateNamespace) {
  struct Case {
    std::string mac_text;
    MacAddress mac;
  };
  const Case cases[] = {{"DEFAULT", kBroadcast}, {"01-02-03-04-05-06", mac(1, 2, 3, 4, 5, 6)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mac_text);
    MagicPacket expected = build_magic_packet(c.mac);
    auto outcome = testing::run_in_private_netns(
        [&](std::string& out) { return receive_one_packet(c.mac_text, expected, out); },
        /*broadcast_link=*/true);
    LUNVOR_NEED_NETNS(outcome);
    EXPECT_EQ(outcome->exit_code, 0) << outcome->output;
  }
}

TEST(Wol, OperatingSystemTextWhenNoRouteExists) {
  // A namespace with loopback only has no route for the broadcast: the send
  // step fails and the system's own text comes back unchanged.
  auto outcome = testing::run_in_private_netns(
      [](std::string& out) {
        auto sent = send_magic_packet("DEFAULT");
        out = sent ? std::string("sent") : sent.error();
        return sent ? 1 : 0;
      },
      /*broadcast_link=*/false);
  LUNVOR_NEED_NETNS(outcome);
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_EQ(outcome->output, std::strerror(ENETUNREACH));
}

}  // namespace
}  // namespace lunvor
