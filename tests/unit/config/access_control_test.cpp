/*
 * Checks the command access rules resolved from the app's capability, and the AccessControl built
 * on them. Both are resolved once in function-local statics and shared by the tests, which only
 * read them; the test that needs spoilt capabilities resolves its own copies. Bridge calls come
 * from three helpers that differ only in page URL, the local flag and origin trust, and every
 * admission case goes through AccessControl::admit, whose refusal text is compared exactly. The
 * command-name parser and the opener URL scope are also tested directly.
 */
#include "config/access_control.h"

#include <gtest/gtest.h>

#include <map>

#include "config/identity.h"

using namespace lunvor;
using namespace lunvor::config;

namespace {

// Resolves the access rules on first use and keeps them for the rest of the run, so a resolution
// error is reported by the first test that asks.
const AccessRules& rules() {
  static const AccessRules r = [] {
    auto resolved = resolve_access_rules();
    EXPECT_TRUE(resolved) << resolved.error();
    return std::move(*resolved);
  }();
  return r;
}

// Builds the AccessControl once for all tests, like rules() does for the bare rules.
const AccessControl& acl() {
  static const AccessControl control = [] {
    auto built = build_access_control();
    EXPECT_TRUE(built) << built.error();
    return std::move(*built);
  }();
  return control;
}

// A call from the bundled page: window and webview are both "main", the arguments are empty, and
// the flag after the URL marks the page as local, which is what lets the custom-scheme URL pass.
desktop::BridgeCall local_call(std::string command) {
  return desktop::BridgeCall{
      std::move(command), json::Value(), "main", "main", "lunvor://localhost/index.html", true};
}

/// A call from a remote page whose origin the shell trusts.
desktop::BridgeCall remote_call(std::string command, std::string url) {
  // The trailing true is origin_trusted, and the local flag is false, so admission depends on the
  // URL matching one of the remote page patterns.
  return desktop::BridgeCall{std::move(command), json::Value(), "main", "main",
                             std::move(url),     false,         true};
}

// Same as remote_call but with origin trust cleared, so only that flag differs between a remote
// case and its untrusted twin.
desktop::BridgeCall untrusted_call(std::string command, std::string url) {
  desktop::BridgeCall call = remote_call(std::move(command), std::move(url));
  call.origin_trusted = false;
  return call;
}

// The ten commands the app registers itself; they resolve under the empty service name and must
// match the "" entry in the expected rule list.
const char* const kOwnCommands[] = {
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

}  // namespace

// Groups rule names by service into space-joined command lists, so a missing, extra or misnamed
// command shows up as a differing string.
TEST(AccessRules, GrantsExactlyTheCapabilitysCommands) {
  std::map<std::string, std::string> by_service;
  size_t total_rules = 0;
  for (const auto& [name, list] : rules().allowed_rules) {
    std::string& names = by_service[name.service];
    // Commands are appended in the order allowed_rules yields them, so the expected strings also
    // fix that order within each service.
    names += (names.empty() ? "" : " ") + name.command;
    total_rules += list.size();
  }
  EXPECT_EQ(rules().allowed_rules.size(), 125u);
  // 125 command names times the nine rules each one carries (see the next test) gives 1125.
  EXPECT_EQ(total_rules, 1125u);
  // Services appear without the "core:" prefix of their manifests, e.g. "window" rather than
  // "core:window". The total of 125 is 10 own commands, 92 core commands, 17 notification, 2
  // opener and 4 updater commands.
  std::map<std::string, std::string> expected = {
      {"",
       "is_notification_permission_granted launch_local_game open_in_browser "
       "request_notification_permission "
       "scan_local_games send_wol_packet set_background_keep_alive set_server_origin "
       "show_notification "
       "store_tokens"},
      {"app",
       "bundle_type identifier name register_listener remove_listener shell_version "
       "supports_multiple_windows version"},
      {"event", "emit emit_to listen unlisten"},
      {"image", "from_bytes from_path new rgba size"},
      {"menu",
       "append create_default get insert is_checked is_enabled items new popup prepend remove "
       "remove_at "
       "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
       "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
      {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
      {"resources", "close"},
      {"tray",
       "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template "
       "set_menu "
       "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
      {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
      {"window",
       "activity_name available_monitors current_monitor cursor_position get_all_windows "
       "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable "
       "is_decorated "
       "is_enabled is_focused is_fullscreen is_maximizable is_maximized is_minimizable "
       "is_minimized "
       "is_resizable is_visible monitor_from_point outer_position outer_size primary_monitor "
       "scale_factor scene_identifier theme title"},
      {"notification",
       "batch cancel check_permissions create_channel delete_channel get_active get_pending "
       "is_permission_granted list_channels notify permission_state register_action_types "
       "register_listener remove_active remove_listener request_permission show"},
      {"opener", "open_url reveal_item_in_dir"},
      {"updater", "check download download_and_install install"},
  };
  EXPECT_EQ(by_service, expected);
  EXPECT_EQ(acl().manifests().size(), 17u);
  EXPECT_EQ(acl().rules().allowed_rules.size(), 125u);
  size_t from_core = 0;
  // Counts each core service's commands as spaces plus one; the sum must equal the
  // 8+4+28+4+8+5+1+22+12 commands of the nine core default sets.
  for (const char* core :
       {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"}) {
    from_core += std::count(by_service[core].begin(), by_service[core].end(), ' ') + 1;
  }
  EXPECT_EQ(from_core, 92u);
}

TEST(AccessRules, EveryCommandHasNineRulesInPageContextOrder) {
  // Remote page patterns in the order rules 1 to 8 must carry them; rule 0 is always the local
  // page.
  const std::vector<std::string> remote = {"https://*/*",
                                           "http://*/*",
                                           "https://*:*/*",
                                           "http://*:*/*",
                                           std::string(kMakerDomainPattern),
                                           "http://localhost:*/*",
                                           "https://localhost:*/*",
                                           "http://127.0.0.1:*/*"};
  for (const auto& [name, list] : rules().allowed_rules) {
    SCOPED_TRACE(name.service + "|" + name.command);
    ASSERT_EQ(list.size(), 9u);
    EXPECT_EQ(list[0].page_context.kind, PageContext::Kind::Local);
    for (size_t i = 0; i < list.size(); ++i) {
      const AccessRule& rule = list[i];
      if (i > 0) {
        ASSERT_EQ(rule.page_context.kind, PageContext::Kind::Remote);
        // Rule i pairs with remote[i - 1] because slot 0 of the list is taken by the local rule.
        EXPECT_EQ(rule.page_context.url_pattern->text(), remote[i - 1]);
      }
      ASSERT_EQ(rule.window_patterns.size(), 1u);
      EXPECT_EQ(rule.window_patterns[0].pattern(), "main");
      // No webview pattern means any webview in the "main" window qualifies, which is why a
      // side-panel webview is admitted further down.
      EXPECT_TRUE(rule.webview_patterns.empty());
      EXPECT_FALSE(rule.scope_key);
    }
  }
  EXPECT_TRUE(rules().denied_rules.empty());
  EXPECT_TRUE(rules().command_scopes.empty());
  EXPECT_TRUE(rules().has_own_manifest);
  // Only the opener carries a global scope; its four allow entries are the URL patterns of
  // allow-default-urls.
  ASSERT_EQ(rules().global_scopes.size(), 1u);
  const PermissionScope& opener = rules().global_scopes.at("opener");
  EXPECT_EQ(opener.allow.size(), 4u);
  EXPECT_TRUE(opener.deny.empty());
}

TEST(AccessRules, BuildingFailsOnBadPatternsOrReferences) {
  const ManifestTable table = build_manifest_table();
  Capability good = main_window_capability();
  // The unspoilt capability must resolve, so every failure below can only come from the single
  // change applied in each case.
  ASSERT_TRUE(resolve_access_rules(table, good));
  struct Case {
    const char* what;
    void (*spoil)(Capability&);
  } cases[] = {
      {"url pattern", [](Capability& c) { c.contexts.push_back("https://x:8a/*"); }},
      {"relative url pattern", [](Capability& c) { c.contexts.push_back("/only/a/path"); }},
      {"window glob", [](Capability& c) { c.windows = {"[main"}; }},
      {"webview glob", [](Capability& c) { c.webviews = {"[!"}; }},
      {"permission", [](Capability& c) { c.permissions.push_back("core:window:allow-nope"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case spoils a fresh copy so the changes never pile up.
    Capability spoilt = good;
    c.spoil(spoilt);
    auto resolved = resolve_access_rules(table, spoilt);
    ASSERT_FALSE(resolved);
    EXPECT_FALSE(resolved.error().empty());
  }
}

TEST(AccessControl, AdmitsAndRefusesBridgeCalls) {
  struct Case {
    const char* what;
    desktop::BridgeCall call;
    bool admitted;
  };
  // Replaces the window and webview labels of a call, leaving command, URL and flags as they are.
  auto in_window = [](desktop::BridgeCall call, const char* window, const char* webview) {
    call.window_label = window;
    call.webview_label = webview;
    return call;
  };
  // The remote cases show that http and https pages match with or without port, path, query or
  // fragment, while file, about, ftp and unparsable URLs match no pattern. Refused service names
  // include ones never granted (autostart, deep-link, global-shortcut) and granted services with
  // ungranted commands.
  std::vector<Case> cases = {
      {"connection page sets the origin", local_call("set_server_origin"), true},
      {"connection page wakes the server", local_call("send_wol_packet"), true},
      {"LAN http page with port", remote_call("send_wol_packet", "http://192.168.1.50:5001"), true},
      {"LAN http page with path",
       remote_call("send_wol_packet", "http://192.168.1.50:5001/chat?x=1#y"), true},
      {"https page, default port", remote_call("store_tokens", "https://home.example.org/"), true},
      {"https page, other port",
       remote_call("store_tokens", "https://home.example.org:8443/app?q#f"), true},
      {"https page on an address", remote_call("store_tokens", "https://10.0.0.2:1/"), true},
      {"maker domain page", remote_call("store_tokens", "https://home.lunvorlabs.dev/"), true},
      {"granted window query", remote_call("plugin:window|title", "https://h.example/"), true},
      {"granted app query", local_call("plugin:app|version"), true},
      {"granted opener command", remote_call("plugin:opener|open_url", "http://localhost:5173/"),
       true},
      {"granted notification command", local_call("plugin:notification|notify"), true},
      {"granted updater command", remote_call("plugin:updater|check", "http://127.0.0.1:8080/"),
       true},
      {"other webview inside main", in_window(local_call("store_tokens"), "main", "side-panel"),
       true},
      {"hide is not granted", local_call("plugin:window|hide"), false},
      {"set_title is not granted", remote_call("plugin:window|set_title", "https://h.example/"),
       false},
      {"tray set_title is granted", remote_call("plugin:tray|set_title", "https://h.example/"),
       true},
      {"open_path is not granted", local_call("plugin:opener|open_path"), false},
      {"autostart is not granted", local_call("plugin:autostart|enable"), false},
      {"deep-link is not granted",
       remote_call("plugin:deep-link|get_current", "https://h.example/"), false},
      {"global-shortcut is not granted", local_call("plugin:global-shortcut|register"), false},
      {"other window, main webview", in_window(local_call("store_tokens"), "settings", "main"),
       false},
      {"other window, remote page",
       in_window(remote_call("store_tokens", "https://h.example/"), "mainx", "main"), false},
      {"file page", remote_call("store_tokens", "file:///home/user/page.html"), false},
      {"custom scheme not marked local",
       remote_call("set_server_origin", "lunvor://localhost/index.html"), false},
      {"about:blank", remote_call("store_tokens", "about:blank"), false},
      {"unparsable page URL", remote_call("store_tokens", "not a url"), false},
      {"unknown command", local_call("format_disk"), false},
      {"names are case-sensitive", local_call("Store_Tokens"), false},
      {"service name with core prefix", local_call("plugin:core:window|title"), false},
      {"empty command after bar", local_call("plugin:window|"), false},
      {"own command under a plugin name", local_call("plugin:|store_tokens"), false},
      {"granted service command, untrusted page",
       untrusted_call("plugin:window|title", "https://h.example/"), false},
      {"granted opener command, untrusted page",
       untrusted_call("plugin:opener|open_url", "http://localhost:1/"), false},
  };
  // Each own command adds four cases: admitted from the local page and a trusted https page on a
  // custom port, refused from an ftp page and from an untrusted page, giving 40 more cases.
  for (const char* command : kOwnCommands) {
    cases.push_back({"own command, local", local_call(command), true});
    cases.push_back(
        {"own command, remote", remote_call(command, "https://files.example.net:444/x"), true});
    cases.push_back(
        {"own command, ftp page", remote_call(command, "ftp://files.example.net/"), false});
    cases.push_back(
        {"own command, untrusted page", untrusted_call(command, "http://127.0.0.1:8080/"), false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.call.command + " from " + c.call.page_url);
    auto result = acl().admit(c.call);
    EXPECT_EQ(result.has_value(), c.admitted);
    // The refusal message is only compared when a refusal was both expected and returned; a wrong
    // admission already fails the has_value check.
    if (!c.admitted && !result) {
      EXPECT_EQ(result.error(), "Command " + c.call.command + " not allowed by ACL");
    }
  }
}

TEST(AccessControl, CommandNamesOfBridgeCalls) {
  struct Case {
    const char* text;
    const char* service;
    // A name is split into service and command only in the form "plugin:<service>|<command>" with
    // a non-empty service; otherwise the whole text is the command under the empty service.
    const char* command;
  } cases[] = {
      {"store_tokens", "", "store_tokens"},
      {"plugin:window|set_title", "window", "set_title"},
      {"plugin:deep-link|get_current", "deep-link", "get_current"},
      {"plugin:window", "", "plugin:window"},
      {"plugin:|store_tokens", "", "plugin:|store_tokens"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CommandNameView name = command_name_of(c.text);
    EXPECT_EQ(name.service, c.service);
    EXPECT_EQ(name.command, c.command);
    // bridge_command_of must turn every parsed name back into its exact original text, empty
    // service included.
    EXPECT_EQ(bridge_command_of(CommandName{std::string(name.service), std::string(name.command)}),
              c.text);
  }
}

TEST(AccessControl, OpenerScopeAdmitsFourSchemes) {
  const PermissionScope* scope = acl().global_scope("opener");
  ASSERT_NE(scope, nullptr);
  // Scopes are keyed by the bare service name, so "core:window" finds none.
  EXPECT_EQ(acl().global_scope("core:window"), nullptr);
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"mailto:someone@example.org", true},
      {"tel:+49301234567", true},
      {"http://example.org/x?y", true},
      {"https://example.org:8443/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org/", false},
      {"smb://host/share", false},
      {"", false},
      {"HTTPS://example.org/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(scope_allows_url(*scope, c.url), c.allowed);
  }
  PermissionScope with_deny = *scope;
  with_deny.deny.push_back(
      json::Value(json::Object{{"url", json::Value("https://blocked.example/*")}}));
  EXPECT_FALSE(scope_allows_url(with_deny, "https://blocked.example/x"));
  EXPECT_TRUE(scope_allows_url(with_deny, "https://open.example/x"));
}
