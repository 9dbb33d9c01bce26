/*
 * Assembles the one read-only application context from compiled-in constants and the embedded blob
 * table: identity and version, a single 1280 by 800 main window, updater settings, package
 * information, the resolved access control, the default icon and the page scripts.
 * create_app_context passes the built-in version text to create_app_context_with_version, which
 * does all the work. Failures to parse the version or the access rules are returned with a fixed
 * prefix before the parser's message.
 */
#include "config/app_context.h"

#include "config/embedded_data.h"
#include "config/identity.h"

namespace lunvor::config {

namespace {

constexpr std::string_view kUnwrapFailure = "called `Result::unwrap()` on an `Err` value: ";

constexpr std::string_view kUpdaterEndpoint =
    "https://github.com/lunvorlabs/lunvor-desktop/releases/latest/download/latest.json";

const embedded::Blob& required_blob(std::string_view name) {
  // A name missing from the table yields this shared empty blob, so callers always get a
  // reference.
  static const embedded::Blob empty{};
  const embedded::Blob* blob = embedded::find_blob(name);
  return blob ? *blob : empty;
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.title = std::string(kProductName);
  w.url = "index.html";
  w.width = 1280;
  w.height = 800;
  w.min_width = 900;
  w.min_height = 600;
  w.center = true;
  return w;
}

json::Value updater_section() {
  json::Object updater;
  updater.emplace_back("endpoints", json::Array{json::Value(kUpdaterEndpoint)});
  updater.emplace_back("pubkey", json::Value(kUpdaterPublicKey));
  return json::Value(std::move(updater));
}

}  // namespace

Result<AppContext> create_app_context(EmbeddedAssets assets) {
  return create_app_context_with_version(std::move(assets), kVersionText);
}

Result<AppContext> create_app_context_with_version(EmbeddedAssets assets,
                                                   std::string_view version_text) {
  AppContext context;
  AppConfig& config = context.config;

  // Identity.
  config.product_name = std::string(kProductName);
  // The raw text is stored as given before it is parsed below, so config.version and
  // package_info.version come from the same input.
  config.version = std::string(version_text);
  config.identifier = std::string(kIdentifier);

  // The one window.
  config.windows.push_back(main_window());

  // Security, build and bundle.
  config.security = SecurityConfig{};
  config.global_page_interface = true;
  config.build.frontend_dist = "./ui";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};

  // Plugin configuration: the updater section only.
  config.plugins.emplace("updater", updater_section());

  // The embedded assets, moved onto the heap.
  context.assets = std::make_unique<EmbeddedAssets>(std::move(assets));

  // Package information, with the version parsed strictly.
  auto version = parse_semver(version_text);
  // The assets were already moved into the context above, so a failed parse here consumes them
  // along with the partial context.
  if (!version) return fail(std::string(kUnwrapFailure) + version.error());
  context.package_info = PackageInfo{
      .name = std::string(kProductName),
      .version = std::move(*version),
      .authors = std::string(kPackageAuthors),
      .description = std::string(kPackageDescription),
      .package_name = std::string(kPackageName),
  };

  // The manifest table, the access rules resolved from it and the runtime
  // authority that holds both.
  auto access = build_access_control();
  if (!access) return fail(std::string(kUnwrapFailure) + access.error());
  // The access control is held through a shared pointer to const, so every holder reads one
  // unchanging instance.
  context.runtime_authority = std::make_shared<const AccessControl>(std::move(*access));

  // Default window icon and page scripts.
  const embedded::Blob& icon = required_blob("default-window-icon.rgba");
  // The icon is declared 32 by 32 over the blob's bytes without copying, so the pixels stay in the
  // embedded table.
  context.default_window_icon = RawImage{icon.bytes(), 32, 32};
  for (const embedded::Blob& script : embedded::page_scripts()) {
    // Scripts keep the table's order, and the views point into the embedded blobs.
    context.page_scripts.push_back(script.text());
  }
  return context;
}

desktop::RgbaImage default_window_icon_image() {
  const embedded::Blob& icon = required_blob("default-window-icon.rgba");
  // Unlike the context's icon view, this copies the bytes into an owned buffer.
  return desktop::RgbaImage{32, 32, std::vector<uint8_t>(icon.data, icon.data + icon.size)};
}

std::span<const uint8_t> window_icon_png() { return required_blob("window-icon.png").bytes(); }

}  // namespace lunvor::config
