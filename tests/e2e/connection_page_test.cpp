// The embedded connection page in the real window: what it shows, what it
// stores, how it reaches the server, and how it behaves without the app's
// page scripts.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "config/identity.h"
#include "e2e.h"
#include "test_server.h"

namespace lunvor::e2e {
namespace {

using testing::TestServer;

// The address field shows this value when nothing is stored in the profile. Tests compare against
// it after a relaunch to prove that nothing was saved.
const std::string kDefaultAddress(DEFAULT_SERVER_ORIGIN);

// Each test gets a fresh Profile. Quitting and calling launch() again on the same profile is how
// the tests read back what the page stored.
class ConnectionPageE2E : public ::testing::Test {
 protected:
  /// Starts the app (or `program`) with this test's profile and waits until the
  /// connection page shows.
  App& launch(std::string program = LUNVOR_APP_PATH) {
    // Drops the previous App before starting the next one, so only one App object is held at a
    // time.
    app.reset();
    app = App::start(profile, {}, std::move(program));
    // These are EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void, and launch() returns App&.
    EXPECT_TRUE(app->wait_for_window().has_value()) << app->output();
    EXPECT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
    return *app;
  }

  Profile profile;
  std::unique_ptr<App> app;
};

/// ImageMagick's answer for one image expression, or "" on failure.
std::string magick(const std::vector<std::string>& args) {
  // Runs ImageMagick's convert with the given arguments. On a non-zero exit it returns "", so a
  // comparison fails instead of the test throwing.
  std::vector<std::string> argv = {"convert"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = run_command(argv);
  return result.status == 0 ? result.out : "";
}

// The fields follow ImageMagick's trim geometry, WxH+X+Y.
struct Box {
  int width = 0, height = 0, x = 0, y = 0;
};

/// The bounding box of the pixels of `colour` in the image.
Box box_of(const std::string& image, const std::string& colour) {
  // Paints every pixel within 1% of `colour` white and all others black, then prints %@, the trim
  // box of the white area. For example, "478x300+401+250" gives width 478 and x 401.
  std::string text = magick({image, "-fuzz", "1%", "-fill", "black", "+opaque", colour, "-fill",
                             "white", "-opaque", colour, "-format", "%@", "info:"});
  Box box;
  // If the text does not parse, the fields keep 0, and the size and centring checks fail.
  std::sscanf(text.c_str(), "%dx%d+%d+%d", &box.width, &box.height, &box.x, &box.y);
  return box;
}

TEST_F(ConnectionPageE2E, ShowsTheGermanConsoleCentredOnADarkCard) {
  // Started directly, not through launch(), so that nothing touches the window before the
  // screenshot.
  app = App::start(profile);
  ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();

  // The picture first, untouched; taken once the page's frame is on the screen.
  std::string shot = std::string(LUNVOR_BINARY_DIR) + "/e2e-screenshots/connection-page.png";
  std::string corner;
  // The window can be mapped before the page paints. Screenshots are retried every 300 ms, up to
  // 100 times (about 30 s), until pixel (8,8) has the page background.
  for (int attempt = 0; attempt < 100 && corner != "srgb(24,24,27)"; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(screenshot(app->window(), shot));
    corner = magick({shot, "-format", "%[pixel:p{8,8}]", "info:"});
  }
  EXPECT_EQ(corner, "srgb(24,24,27)") << "page background #18181b";
  // The window size against which the centring checks below are reckoned.
  EXPECT_EQ(magick({shot, "-format", "%wx%h", "info:"}), "1280x800");

  Box card = box_of(shot, "#27272a");
  Box purple = box_of(shot, "#570df8");
  EXPECT_EQ(card.width, 478) << "the card at its maximum width, 480 with its border";
  // 640 is half of 1280. With the card 478 wide, its left edge must be near 401.
  EXPECT_NEAR(card.x + card.width / 2.0, 640, 2) << "card centred across";
  // 400 is half of 800, the window's height.
  EXPECT_NEAR(card.y + card.height / 2.0, 400, 2) << "card centred down";
  EXPECT_GT(purple.width, 400) << "the purple main button spans the card";
  EXPECT_NEAR(purple.x + purple.width / 2.0, 640, 2);
  // The button's box must lie wholly inside the card's box, top and bottom.
  EXPECT_GT(purple.y, card.y);
  EXPECT_LT(purple.y + purple.height, card.y + card.height);

  auto text = wait_for_page_text(*app, "Verbinden");
  ASSERT_TRUE(text.has_value());
  for (const char* part :
       {"Lunvor", "Verbindungs- und Wiederherstellungs-Konsole",
        "Lunvor Server-Adresse:", "Verbinden", "⚡ Wake-on-LAN senden (Heimserver aufwecken)",
        "Geben Sie Ihre Server-URL ein, um zu starten."}) {
    EXPECT_NE(text->find(part), std::string::npos) << part << "\nin:\n" << *text;
  }
}

TEST_F(ConnectionPageE2E, ConnectStoresTheCleanedAddressAndLandsOnTheServer) {
  TestServer server;
  server.add_page("/", "<!DOCTYPE html><title>server</title><p>server page</p>");
  launch();
  EXPECT_EQ(address_field(*app), kDefaultAddress) << "no stored entry: the default address";

  // Leading and trailing blanks and three trailing slashes are typed in. The relaunch below
  // expects the bare origin to be stored.
  ASSERT_TRUE(connect_to(*app, "  " + server.origin() + "///  "));
  // The server's request for "/" proves that the app navigated, independent of what the page
  // shows.
  ASSERT_TRUE(server.wait_for_request("/", kTimeout)) << app->output();
  EXPECT_TRUE(wait_for_page_text(*app, "server page").has_value());

  // A clean exit (status 0) comes before the relaunch that reads the stored address back.
  ASSERT_EQ(app->quit(), 0);
  launch();
  EXPECT_EQ(address_field(*app), server.origin()) << "stored without blanks and slashes";
}

TEST_F(ConnectionPageE2E, BlankAddressIsRefusedAndNothingIsStored) {
  launch();
  // Once blanks and slashes are stripped nothing is left, so the page refuses the address before
  // storing it.
  ASSERT_TRUE(connect_to(*app, "  ///  "));
  EXPECT_TRUE(wait_for_page_text(*app, "Bitte geben Sie eine gültige URL ein.").has_value());
  ASSERT_EQ(app->quit(), 0);
  launch();
  EXPECT_EQ(address_field(*app), kDefaultAddress);
}

TEST_F(ConnectionPageE2E, AddressRefusedByTheAppShowsTheErrorAndStays) {
  launch();
  ASSERT_TRUE(connect_to(*app, "ftp://127.0.0.1/"));
  auto text = wait_for_page_text(*app, "Fehler: Unsupported URL scheme: ftp");
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("Fehler: Unsupported URL scheme: ftp"), std::string::npos) << *text;
  EXPECT_NE(text->find("Verbinden"), std::string::npos) << "still on the page";
  ASSERT_EQ(app->quit(), 0);
  launch();
  // The trailing slash is stripped, and the address is stored even though the app then refused its
  // scheme.
  EXPECT_EQ(address_field(*app), "ftp://127.0.0.1") << "stored before the call";
}

/// A UDP socket on port 9 of this namespace, where broadcasts arrive.
class MagicPacketCatcher {
 public:
  // The 30 s receive timeout makes receive() return an empty string instead of blocking for ever
  // when no packet comes.
  MagicPacketCatcher() {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // bound() reports only this bind result; the test asserts it before launching.
    m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval timeout{30, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~MagicPacketCatcher() { close(m_fd); }
  bool bound() const { return m_bound; }
  std::string receive() {
    char buffer[512];
    ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
    // A timeout or error (n <= 0) yields an empty string, which fails the packet comparison.
    return n > 0 ? std::string(buffer, n) : std::string();
  }

 private:
  int m_fd = -1;
  bool m_bound = false;
};

TEST_F(ConnectionPageE2E, WakeOnLanButtonSendsTheMagicPacket) {
  MagicPacketCatcher catcher;
  ASSERT_TRUE(catcher.bound());
  launch();
  ASSERT_TRUE(press_wake_on_lan(*app));
  EXPECT_TRUE(wait_for_page_text(*app, "Magic Packet erfolgreich gesendet!").has_value())
      << app->output();
  // A magic packet is 6 bytes of 0xff followed by the target MAC 16 times. For ff:ff:ff:ff:ff:ff
  // that is 6 + 16 × 6 = 102 bytes, all 0xff.
  EXPECT_EQ(catcher.receive(), std::string(102, '\xff')) << "the packet for the broadcast MAC";
}

TEST_F(ConnectionPageE2E, InAPlainBrowserTheButtonsWorkWithoutTheApp) {
  TestServer server;
  server.add_page("/", "<!DOCTYPE html><title>server</title><p>server page</p>");
  // A viewer other than the app, used to check how the page behaves without the app's page
  // scripts.
  std::string viewer = std::string(LUNVOR_E2E_BIN_DIR) + "/lunvor_plain_viewer";
  launch(viewer);

  ASSERT_TRUE(press_wake_on_lan(*app));
  EXPECT_TRUE(wait_for_page_text(*app, "Wake-on-LAN ist nur in der nativen Desktop-App verfügbar.")
                  .has_value());

  ASSERT_TRUE(connect_to(*app, server.origin() + "/"));
  // Reaching "/" shows that the page navigates on its own when no bridge is there to call.
  ASSERT_TRUE(server.wait_for_request("/", kTimeout)) << "navigates without a bridge call";
  ASSERT_EQ(app->quit(), 0);
  launch(viewer);
  EXPECT_EQ(address_field(*app), server.origin());
}

}  // namespace
}  // namespace lunvor::e2e
