#pragma once
// The compiled-in application context: identity, version, the one window,
// security and update settings, package information, the embedded assets, the
// default window icon, the page scripts and the access control that admits
// bridge calls. Built once per process by create_app_context and read-only
// afterwards.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "config/access_control.h"
#include "config/embedded_assets.h"
#include "config/semver.h"
#include "desktop/desktop.h"
#include "json/json.h"
#include "package_info.h"

namespace lunvor::config {

/// Settings of one window. Sizes are logical pixels; unset optionals mean
/// "none" (no minimum, no maximum, no position).
struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // application path of the start page
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focus = true, focusable = true;
  bool decorations = true, shadow = true, title_visible = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false, content_protected = false;
  bool drag_drop_enabled = true, link_previews = true, zoom_hotkeys_enabled = false;
  bool incognito = false;
  std::optional<std::string> user_agent, proxy_url, data_directory, background_color;
};

struct SecurityConfig {
  std::optional<std::string> csp;                            // content security policy: none
  std::optional<std::string> dev_csp;                        // none
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers: none
  bool freeze_prototype = false;
  bool isolation = false;       // no isolation layer between pages and the bridge
  bool asset_protocol = false;  // no asset protocol
};

struct BuildConfig {
  std::string frontend_dist;
  std::optional<std::string> dev_url;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool global_page_interface = false;  // inject the page scripts into every page
  BuildConfig build;
  std::vector<std::string> bundle_icons;
  std::map<std::string, json::Value> plugins;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

/// Raw RGBA pixels that live for the whole run (not copied).
struct RawImage {
  std::span<const uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct AppContext {
  AppConfig config;
  std::unique_ptr<EmbeddedAssets> assets;
  RawImage default_window_icon;
  std::optional<RawImage> app_icon;   // absent
  std::optional<RawImage> tray_icon;  // absent: the tray is built in code
  PackageInfo package_info;
  std::shared_ptr<const AccessControl> runtime_authority;
  std::vector<std::string_view> page_scripts;  // core interface first
};

/// Builds the context from the compiled-in values and the asset table. Reads
/// nothing from disk, the environment or the network. Fails only when the
/// version text or a pattern of the access rules cannot be parsed, with
/// "called `Result::unwrap()` on an `Err` value: " and the parser's message.
Result<AppContext> create_app_context(EmbeddedAssets assets);

/// The same with another version text; for tests of the failure path.
Result<AppContext> create_app_context_with_version(EmbeddedAssets assets,
                                                   std::string_view version_text);

/// The default window icon (32 x 32 RGBA, 4,096 bytes) as an owned image, as
/// the tray and other users of the application's default icon need it.
desktop::RgbaImage default_window_icon_image();

/// The embedded 128 x 128 PNG that start-up decodes and sets as the icon of
/// window `main`.
std::span<const uint8_t> window_icon_png();

}  // namespace lunvor::config
