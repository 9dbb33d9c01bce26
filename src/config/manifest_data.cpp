// Declarations of the permission manifests: the application's own commands,
// and for the shell's command groups and each platform service its commands
// and its default set. Every command gets its allow-/deny- pair generated
// from these lists (manifests.cpp).

#include "config/manifest_data.h"

namespace lunvor::config {
namespace {

using sv = std::string_view;

// The application's own commands, in identifier order. build_manifest_table gives them a manifest
// with no default set, so each must be granted by its own identifier, e.g. store_tokens by
// allow-store-tokens.
constexpr sv kOwn[] = {
    "is_notification_permission_granted",
    "launch_local_game",
    "open_in_browser",
    "request_notification_permission",
    "scan_local_games",
    "send_wol_packet",
    "set_background_keep_alive",
    "set_server_origin",
    "show_notification",
    "store_tokens",
};

// Each command yields allow- and deny- permissions whose names swap '_' for '-'. Each default
// member must equal one of those names, e.g. allow-is-enabled from is_enabled, or expanding the
// default set fails as an unknown permission.
constexpr sv kAutostart[] = {"disable", "enable", "is_enabled"};
constexpr sv kAutostartDefault[] = {"allow-enable", "allow-disable", "allow-is-enabled"};

// The core manifest has no commands of its own. Its default set only gathers the default sets of
// the nine core: manifests through qualified references, so granting core:default reaches all
// nine.
constexpr sv kCoreDefault[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

constexpr sv kApp[] = {
    "app_hide",
    "app_show",
    "bundle_type",
    "default_window_icon",
    "exit",
    "fetch_data_store_identifiers",
    "identifier",
    "name",
    "register_listener",
    "remove_data_store",
    "remove_listener",
    "set_app_theme",
    "set_dock_visibility",
    "shell_version",
    "supports_multiple_windows",
    "version",
};
// Eight of the sixteen app commands. app_hide, app_show, default_window_icon, exit, the two
// data-store commands, set_app_theme and set_dock_visibility each need an explicit allow- grant.
constexpr sv kAppDefault[] = {
    "allow-version",         "allow-name",
    "allow-shell-version",   "allow-identifier",
    "allow-bundle-type",     "allow-register-listener",
    "allow-remove-listener", "allow-supports-multiple-windows",
};

constexpr sv kEvent[] = {"emit", "emit_to", "listen", "unlisten"};
// All four event commands are in the default set.
constexpr sv kEventDefault[] = {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"};

constexpr sv kImage[] = {"from_bytes", "from_path", "new", "rgba", "size"};
// All five image commands are in the default set.
constexpr sv kImageDefault[] = {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba",
                                "allow-size"};

constexpr sv kMenu[] = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};
// Covers every one of the 22 menu commands, in a different order than the command list. Expansion
// appends permissions in member order, so this order decides the order of the reached permissions.
constexpr sv kMenuDefault[] = {
    "allow-new",
    "allow-append",
    "allow-prepend",
    "allow-insert",
    "allow-remove",
    "allow-remove-at",
    "allow-items",
    "allow-get",
    "allow-popup",
    "allow-create-default",
    "allow-set-as-app-menu",
    "allow-set-as-window-menu",
    "allow-text",
    "allow-set-text",
    "allow-is-enabled",
    "allow-set-enabled",
    "allow-set-accelerator",
    "allow-set-as-windows-menu-for-nsapp",
    "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked",
    "allow-set-checked",
    "allow-set-icon",
};

constexpr sv kPath[] = {"basename", "dirname",   "extname", "is_absolute",
                        "join",     "normalize", "resolve", "resolve_directory"};
// All eight path commands are in the default set.
constexpr sv kPathDefault[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute"};

constexpr sv kResources[] = {"close"};
// The only resources command is also its whole default set.
constexpr sv kResourcesDefault[] = {"allow-close"};

constexpr sv kTray[] = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_menu",
    "set_show_menu_on_left_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
};
// Covers all twelve tray commands.
constexpr sv kTrayDefault[] = {
    "allow-new",
    "allow-get-by-id",
    "allow-remove-by-id",
    "allow-set-icon",
    "allow-set-menu",
    "allow-set-tooltip",
    "allow-set-title",
    "allow-set-visible",
    "allow-set-temp-dir-path",
    "allow-set-icon-as-template",
    "allow-set-icon-with-as-template",
    "allow-set-show-menu-on-left-click",
};

constexpr sv kWebview[] = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
};
// Only four of the eighteen webview commands. Creating, closing, moving, resizing or printing a
// webview needs an explicit allow- grant.
constexpr sv kWebviewDefault[] = {"allow-get-all-webviews", "allow-webview-position",
                                  "allow-webview-size", "allow-internal-toggle-devtools"};

constexpr sv kWindow[] = {
    "activity_name",
    "available_monitors",
    "center",
    "close",
    "create",
    "current_monitor",
    "cursor_position",
    "destroy",
    "get_all_windows",
    "hide",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_always_on_top",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "maximize",
    "minimize",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "request_user_attention",
    "scale_factor",
    "scene_identifier",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_fullscreen_on_monitor",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "theme",
    "title",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};
// Twenty-eight members, drawn from window queries plus internal_toggle_maximize. Commands such as
// create, close, set_size or set_title are left out and need an explicit allow- grant.
constexpr sv kWindowDefault[] = {
    "allow-get-all-windows",    "allow-scale-factor",
    "allow-inner-position",     "allow-outer-position",
    "allow-inner-size",         "allow-outer-size",
    "allow-is-fullscreen",      "allow-is-minimized",
    "allow-is-maximized",       "allow-is-focused",
    "allow-is-decorated",       "allow-is-resizable",
    "allow-is-maximizable",     "allow-is-minimizable",
    "allow-is-closable",        "allow-is-visible",
    "allow-is-enabled",         "allow-title",
    "allow-current-monitor",    "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position",    "allow-theme",
    "allow-is-always-on-top",   "allow-activity-name",
    "allow-scene-identifier",   "allow-internal-toggle-maximize",
};

constexpr sv kDeepLink[] = {"get_current", "is_registered", "register", "unregister"};
// Only get_current is granted by default; register, unregister and is_registered need explicit
// grants.
constexpr sv kDeepLinkDefault[] = {"allow-get-current"};

// kServices gives this manifest an empty member list while has_default_set stays true. It
// therefore has a default set, but expanding it reaches no permission.
constexpr sv kGlobalShortcut[] = {"is_registered", "register", "register_all", "unregister",
                                  "unregister_all"};

constexpr sv kNotification[] = {
    "batch",
    "cancel",
    "check_permissions",
    "create_channel",
    "delete_channel",
    "get_active",
    "get_pending",
    "is_permission_granted",
    "list_channels",
    "notify",
    "permission_state",
    "register_action_types",
    "register_listener",
    "remove_active",
    "remove_listener",
    "request_permission",
    "show",
};
// Covers all seventeen notification commands.
constexpr sv kNotificationDefault[] = {
    "allow-is-permission-granted",
    "allow-request-permission",
    "allow-notify",
    "allow-register-action-types",
    "allow-register-listener",
    "allow-remove-listener",
    "allow-cancel",
    "allow-get-pending",
    "allow-remove-active",
    "allow-get-active",
    "allow-check-permissions",
    "allow-show",
    "allow-batch",
    "allow-list-channels",
    "allow-delete-channel",
    "allow-create-channel",
    "allow-permission-state",
};

constexpr sv kOpener[] = {"open_path", "open_url", "reveal_item_in_dir"};
// open_path is left out of the default set. allow-default-urls comes from no command;
// build_manifest_table adds it to the opener manifest alone, and without it this member would fail
// expansion.
constexpr sv kOpenerDefault[] = {"allow-open-url", "allow-reveal-item-in-dir",
                                 "allow-default-urls"};
// Each pattern becomes one {"url": pattern} scope entry of allow-default-urls.
constexpr sv kOpenerUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

constexpr sv kUpdater[] = {"check", "download", "download_and_install", "install"};
// All four updater commands are in the default set.
constexpr sv kUpdaterDefault[] = {"allow-check", "allow-download", "allow-install",
                                  "allow-download-and-install"};

// The "core" entry passes an empty command list. The table built from this is a std::map, so the
// order here does not decide the table's order.
constexpr ManifestDeclaration kServices[] = {
    {"autostart", kAutostart, kAutostartDefault},
    {"core", {}, kCoreDefault},
    {"core:app", kApp, kAppDefault},
    {"core:event", kEvent, kEventDefault},
    {"core:image", kImage, kImageDefault},
    {"core:menu", kMenu, kMenuDefault},
    {"core:path", kPath, kPathDefault},
    {"core:resources", kResources, kResourcesDefault},
    {"core:tray", kTray, kTrayDefault},
    {"core:webview", kWebview, kWebviewDefault},
    {"core:window", kWindow, kWindowDefault},
    {"deep-link", kDeepLink, kDeepLinkDefault},
    {"global-shortcut", kGlobalShortcut, {}},
    {"notification", kNotification, kNotificationDefault},
    {kOpenerManifest, kOpener, kOpenerDefault},
    {"updater", kUpdater, kUpdaterDefault},
};

}  // namespace

// The arrays are namespace-scope constexpr with static storage, so the returned spans stay valid
// for the whole run.
std::span<const std::string_view> own_commands() { return kOwn; }

std::span<const ManifestDeclaration> service_manifest_declarations() { return kServices; }

std::span<const std::string_view> opener_default_urls() { return kOpenerUrls; }

}  // namespace lunvor::config
