// The compiled-in application context: every value it must carry.

#include "config/app_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "config/identity.h"
#include "desktop/image.h"

namespace lunvor::config {
namespace {

// Builds the context from the compiled-in assets; each test makes its own, so none can see
// another's changes.
AppContext make_context() {
  auto context = create_app_context(EmbeddedAssets::compiled_in());
  EXPECT_TRUE(context.has_value()) << context.error();
  return std::move(*context);
}

// Decodes standard base64 by adding six bits per character and emitting a byte whenever eight are
// buffered. Four characters give 6, 12→4, 10→2 and 8→0 bits left, so three bytes. Decoding stops
// at the first '=', and any character outside the alphabet turns the whole result into "<invalid>"
// so a comparison fails.
std::string base64_decode(std::string_view text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    size_t index = alphabet.find(c);
    if (index == std::string::npos) return "<invalid>";
    buffer = (buffer << 6) | static_cast<uint32_t>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Only the low bits of the buffer are ever read, so older bits that shift out of the 32-bit
      // value do no harm.
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

TEST(AppContext, IdentityVersionAndPackage) {
  AppContext context = make_context();
  EXPECT_EQ(context.config.product_name, "Lunvor");
  EXPECT_EQ(context.config.version, LUNVOR_PROJECT_VERSION) << "the CMake project version";
  const std::string& id = context.config.identifier;
  EXPECT_EQ(id.size(), 27u);
  EXPECT_EQ(std::count(id.begin(), id.end(), '.'), 2);
  EXPECT_TRUE(std::none_of(id.begin(), id.end(), [](char c) { return std::isupper(c); }));
  EXPECT_TRUE(id.starts_with("dev.lunvorlabs.")) << "the maker's domain reversed";

  EXPECT_EQ(context.package_info.name, "Lunvor");
  // The package version must be the parsed form of the same CMake version string as the config
  // version.
  EXPECT_EQ(context.package_info.version, parse_semver(LUNVOR_PROJECT_VERSION));
  EXPECT_FALSE(context.package_info.authors.empty());
  EXPECT_EQ(context.package_info.description,
            "Lunvor Native Desktop Client (macOS, Windows, Linux)");
  EXPECT_EQ(context.package_info.package_name, "lunvor-desktop");
}

TEST(AppContext, OneWindowMain) {
  AppContext context = make_context();
  ASSERT_EQ(context.config.windows.size(), 1u);
  const WindowConfig& w = context.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Lunvor");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_FALSE(w.max_height.has_value());
  EXPECT_FALSE(w.x.has_value());
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.visible && w.focus && w.decorations);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.incognito);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  // These three optional settings must all be unset.
  EXPECT_FALSE(w.user_agent || w.data_directory || w.proxy_url);
}

TEST(AppContext, SecurityBuildBundleAndPageInterface) {
  AppContext context = make_context();
  const SecurityConfig& s = context.config.security;
  EXPECT_FALSE(s.csp.has_value());
  EXPECT_FALSE(s.dev_csp.has_value());
  EXPECT_TRUE(s.headers.empty());
  EXPECT_FALSE(s.freeze_prototype || s.isolation || s.asset_protocol);
  EXPECT_TRUE(context.config.global_page_interface);
  EXPECT_EQ(context.config.build.frontend_dist, "./ui");
  EXPECT_FALSE(context.config.build.dev_url.has_value());
  EXPECT_EQ(
      context.config.bundle_icons,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_FALSE(context.app_icon.has_value());
  EXPECT_FALSE(context.tray_icon.has_value());
  EXPECT_NE(context.runtime_authority, nullptr);
}

TEST(AppContext, UpdaterSectionHoldsEndpointAndKeyOnly) {
  AppContext context = make_context();
  ASSERT_EQ(context.config.plugins.size(), 1u);
  const json::Value& updater = context.config.plugins.at("updater");
  ASSERT_TRUE(updater.is_object());
  // The object keeps insertion order, so indices 0 and 1 check both the two keys and their order.
  ASSERT_EQ(updater.as_object().size(), 2u);
  EXPECT_EQ(updater.as_object()[0].first, "endpoints");
  EXPECT_EQ(updater.as_object()[1].first, "pubkey");

  const json::Array& endpoints = updater.find("endpoints")->as_array();
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_TRUE(endpoints[0].as_string().starts_with("https://"));

  // The key is the release key file of the repository, whatever its id.
  const std::string& key = updater.find("pubkey")->as_string();
  std::ifstream in(LUNVOR_SOURCE_DIR "/packaging/release.pub", std::ios::binary);
  std::string release_pub((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(release_pub.empty());
  // The pubkey value is base64 of the whole key file, so its decoded text must equal the file byte
  // for byte.
  std::string file = base64_decode(key);
  EXPECT_EQ(file, release_pub);
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key ")) << file;
  size_t newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  std::string key_line = file.substr(newline + 1);
  if (key_line.ends_with('\n')) key_line.pop_back();
  // The second line of the file is base64 again: 2 bytes of algorithm, 8 of key id and 32 of key
  // make 42.
  std::string raw_key = base64_decode(key_line);
  EXPECT_EQ(raw_key.size(), 42u) << "algorithm, key id and Ed25519 key";
  EXPECT_TRUE(raw_key.starts_with("Ed"));
}

TEST(AppContext, DefaultWindowIconAndWindowIconImage) {
  AppContext context = make_context();
  const RawImage& icon = context.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels at four bytes each is 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Pixel indices 0, 31, 992 and 1023 are the four corners; each pixel's alpha byte is at index ×
  // 4 + 3.
  for (size_t corner : {size_t{0}, size_t{31}, size_t{31 * 32}, size_t{32 * 32 - 1}}) {
    EXPECT_EQ(icon.rgba[corner * 4 + 3], 0) << "rounded corners are fully transparent";
  }
  // The centre pixel (16, 16) is index 528, whose alpha must be fully opaque.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
  EXPECT_EQ(default_window_icon_image().rgba.size(), 4096u);

  std::span<const uint8_t> png = window_icon_png();
  // The 8-byte signature plus the 25-byte IHDR chunk take 33 bytes; the header fields read below
  // sit inside them.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png[25], 6) << "colour type RGBA";
  EXPECT_EQ(png[24], 8) << "8 bits per channel";
  EXPECT_EQ(png[28], 0) << "not interlaced";
  auto decoded = desktop::decode_png(png);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->width, 128u);
  EXPECT_EQ(decoded->height, 128u);
  EXPECT_EQ(decoded->rgba.size(), 128u * 128u * 4u);
}

TEST(AppContext, PageScriptsAndAssets) {
  AppContext context = make_context();
  // Script 0 defines the global object; the other six each return early without it.
  ASSERT_EQ(context.page_scripts.size(), 7u);
  EXPECT_NE(context.page_scripts[0].find("__LUNVOR__"), std::string_view::npos);
  for (size_t i = 1; i < context.page_scripts.size(); ++i) {
    SCOPED_TRACE(i);
    // Every service interface leaves the page alone without the global object.
    EXPECT_NE(context.page_scripts[i].find("if (!lunvor || !lunvor.core) return;"),
              std::string_view::npos);
  }

  ASSERT_EQ(context.assets->size(), 1u);
  auto page = context.assets->get("/index.html");
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_TRUE(page->starts_with("<!DOCTYPE html>"));
  EXPECT_NE(page->find(std::string("'") + std::string(DEFAULT_SERVER_ORIGIN) + "'"),
            std::string::npos);
  // Any '@' left in the page would mean a placeholder was not replaced at build time.
  EXPECT_EQ(page->find('@'), std::string::npos) << "no placeholder left";
  // Requires the stored compressed page to be under half its decompressed size.
  EXPECT_LT(context.assets->compressed("/index.html").size(), page->size() / 2);
  EXPECT_FALSE(context.assets->get("/missing.html").has_value());
}

TEST(AppContext, VersionThatIsNoSemanticVersionFailsStartUp) {
  // Each string must fail semantic version parsing: too few or too many parts, a prefix, empty, or
  // a leading zero in "050".
  for (std::string_view bad : {"2.50", "2.50.0.1", "v2.50.0", "", "2.050.0"}) {
    SCOPED_TRACE(bad);
    auto context = create_app_context_with_version(EmbeddedAssets::compiled_in(), bad);
    ASSERT_FALSE(context.has_value());
    // The error must begin with this fixed prefix, with the parse error after it.
    EXPECT_TRUE(context.error().starts_with("called `Result::unwrap()` on an `Err` value: "))
        << context.error();
  }
}

TEST(EmbeddedAssets, BrokenStreamIsAnErrorNotGarbage) {
  static const uint8_t garbage[] = {0x1b, 0xff, 0x00, 0x12, 0x34};
  EmbeddedAssets table;
  // The bytes are stored as if compressed, so get has to decompress them and report failure rather
  // than return bytes.
  table.insert("/index.html", garbage);
  EXPECT_FALSE(table.get("/index.html").has_value());
  auto full = EmbeddedAssets::compiled_in().compressed("/index.html");
  // Half of the real compressed page must also fail to decompress rather than yield a partial
  // page.
  EXPECT_FALSE(brotli_decompress(full.first(full.size() / 2)).has_value()) << "truncated";
}

}  // namespace
}  // namespace lunvor::config
