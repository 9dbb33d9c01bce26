/*
 * Checks the built permission manifest table and how permission references expand through it. The
 * table is built once and shared; commands_reached expands one reference from a home manifest and
 * lists each reached allowed command as "manifest command". Tests cover per-manifest counts and
 * default sets, the allow-/deny- identifier scheme, the opener's scope-only URL permission,
 * splitting references at their last colon, and expanding default sets, including the core set
 * that reaches other manifests.
 */
#include "config/manifests.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace lunvor;
using namespace lunvor::config;

namespace {

const ManifestTable& table() {
  static const ManifestTable t = build_manifest_table();
  return t;
}

// Reached permissions contribute only their allow lists, so scope-only or deny permissions add
// nothing to the result.
std::vector<std::string> commands_reached(std::string_view reference,
                                          std::string_view home = kAppManifestKey) {
  std::vector<ReachedPermission> reached;
  auto r = expand_reference(table(), home, reference, reached);
  EXPECT_TRUE(r) << r.error();
  std::vector<std::string> out;
  for (const ReachedPermission& p : reached) {
    for (const std::string& c : p.permission->allow) out.push_back(p.manifest + " " + c);
  }
  return out;
}

}  // namespace

// A default_members of -1 means the manifest has no default set; 0 means it has one with no
// members.
TEST(Manifests, TableHoldsSeventeenManifestsWithTheirCounts) {
  struct Row {
    const char* id;
    size_t permissions;
    int default_members;  // -1: no default set
  } rows[] = {
      {"__app__", 20, -1},   {"autostart", 6, 3},        {"core", 0, 9},
      {"core:app", 32, 8},   {"core:event", 8, 4},       {"core:image", 10, 5},
      {"core:menu", 44, 22}, {"core:path", 16, 8},       {"core:resources", 2, 1},
      {"core:tray", 24, 12}, {"core:webview", 36, 4},    {"core:window", 158, 28},
      {"deep-link", 8, 1},   {"global-shortcut", 10, 0}, {"notification", 34, 17},
      {"opener", 7, 3},      {"updater", 8, 4},
  };
  // The table iterates in identifier order, and "__app__" comes first because '_' sorts before
  // 'a'.
  ASSERT_EQ(table().size(), std::size(rows));
  auto it = table().begin();
  size_t service_permissions = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    ASSERT_EQ(it->first, row.id);  // ordered by identifier
    const PermissionManifest& m = it->second;
    EXPECT_EQ(m.permissions.size(), row.permissions);
    if (row.default_members < 0) {
      EXPECT_FALSE(m.default_set);
    } else {
      ASSERT_TRUE(m.default_set);
      EXPECT_EQ(m.default_set->identifier, "default");
      EXPECT_EQ(m.default_set->description, "");
      EXPECT_EQ(m.default_set->members.size(), static_cast<size_t>(row.default_members));
    }
    EXPECT_TRUE(m.sets.empty());
    EXPECT_FALSE(m.global_scope_schema);
    // Sums every manifest except the app's own 20, i.e. 10 own commands each with an allow and a
    // deny; the remaining counts add up to 403.
    if (it->first != kAppManifestKey) service_permissions += m.permissions.size();
    ++it;
  }
  EXPECT_EQ(service_permissions, 403u);
}

TEST(Manifests, PermissionsFollowTheIdentifierScheme) {
  struct Example {
    const char* manifest;
    const char* command;
    const char* allow;
    const char* deny;
  } examples[] = {
      {"__app__", "store_tokens", "allow-store-tokens", "deny-store-tokens"},
      {"__app__", "is_notification_permission_granted", "allow-is-notification-permission-granted",
       "deny-is-notification-permission-granted"},
      {"core:window", "set_title", "allow-set-title", "deny-set-title"},
      {"core:menu", "set_as_windows_menu_for_nsapp", "allow-set-as-windows-menu-for-nsapp",
       "deny-set-as-windows-menu-for-nsapp"},
      {"opener", "open_path", "allow-open-path", "deny-open-path"},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(e.command);
    const PermissionManifest& m = table().at(e.manifest);
    const Permission& allow = m.permissions.at(e.allow);
    const Permission& deny = m.permissions.at(e.deny);
    EXPECT_EQ(allow.allow, std::vector<std::string>{e.command});
    EXPECT_TRUE(allow.deny.empty());
    EXPECT_EQ(deny.deny, std::vector<std::string>{e.command});
    EXPECT_TRUE(deny.allow.empty());
  }
  // Every permission but the opener's URL scope is one command's allow or deny
  // permission, named after it, with no description, scope or colon.
  for (const auto& [id, manifest] : table()) {
    for (const auto& [pid, p] : manifest.permissions) {
      SCOPED_TRACE(id + ":" + pid);
      EXPECT_EQ(pid, p.identifier);
      EXPECT_EQ(pid.find(':'), std::string::npos);
      EXPECT_TRUE(p.description.empty());
      // The opener's seven permissions are three commands times two plus this scope-only one, the
      // only exception to the scheme.
      if (id == "opener" && pid == "allow-default-urls") continue;
      EXPECT_FALSE(p.scope_allow || p.scope_deny);
      ASSERT_EQ(p.allow.size() + p.deny.size(), 1u);
      // The identifier is the kind plus the command with underscores as hyphens, e.g. "allow" and
      // "set_title" give "allow-set-title".
      EXPECT_EQ(pid, p.allow.empty() ? permission_identifier("deny", p.deny[0])
                                     : permission_identifier("allow", p.allow[0]));
    }
  }
}

TEST(Manifests, OpenerUrlScopePermission) {
  const Permission& p = table().at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(p.allow.empty());
  EXPECT_TRUE(p.deny.empty());
  EXPECT_FALSE(p.scope_deny);
  ASSERT_TRUE(p.scope_allow);
  std::vector<json::Value> expected;
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    expected.push_back(json::Value(json::Object{{"url", json::Value(url)}}));
  }
  EXPECT_EQ(*p.scope_allow, expected);
  // Granting it alone admits no command.
  EXPECT_TRUE(commands_reached("opener:allow-default-urls").empty());
}

TEST(Manifests, DefaultSetsKeepDeclaredOrder) {
  const auto& window = table().at("core:window").default_set->members;
  EXPECT_EQ(window[0], "allow-get-all-windows");
  EXPECT_EQ(window[1], "allow-scale-factor");
  const auto& opener = table().at("opener").default_set->members;
  EXPECT_EQ(opener, (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                              "allow-default-urls"}));
  // The core set lists references to other manifests' default sets instead of permissions of its
  // own; core has zero permissions.
  EXPECT_EQ(table().at("core").default_set->members.front(), "core:path:default");
}

TEST(Manifests, ReferencesSplitAtTheLastColon) {
  struct Case {
    const char* reference;
    const char* manifest;
    const char* identifier;
  } cases[] = {
      {"core:window:default", "core:window", "default"},
      {"opener:default", "opener", "default"},
      {"core:default", "core", "default"},
      {"allow-store-tokens", "", "allow-store-tokens"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    // Everything before the last colon names the manifest; without a colon the manifest is empty
    // and the identifier is read against the home manifest.
    Reference r = split_reference(c.reference);
    EXPECT_EQ(r.manifest, c.manifest);
    EXPECT_EQ(r.identifier, c.identifier);
  }
  // Bare identifiers repeat across manifests; the qualified form names one.
  struct Shared {
    const char* identifier;
    std::vector<const char*> manifests;
  } shared[] = {
      {"allow-close", {"core:resources", "core:window"}},
      {"allow-is-enabled", {"autostart", "core:menu", "core:window"}},
      {"allow-new", {"core:image", "core:menu", "core:tray"}},
      {"allow-set-icon", {"core:menu", "core:tray", "core:window"}},
      {"allow-show", {"core:window", "notification"}},
      {"deny-register", {"deep-link", "global-shortcut"}},
  };
  for (const Shared& s : shared) {
    for (const char* manifest : s.manifests) {
      SCOPED_TRACE(std::string(manifest) + ":" + s.identifier);
      std::vector<ReachedPermission> reached;
      ASSERT_TRUE(expand_reference(table(), kAppManifestKey,
                                   std::string(manifest) + ":" + s.identifier, reached));
      // A qualified reference must reach exactly one permission, from the named manifest, even
      // though the bare identifier exists in several.
      ASSERT_EQ(reached.size(), 1u);
      EXPECT_EQ(reached[0].manifest, manifest);
    }
  }
}

TEST(Manifests, ExpandingDefaultSets) {
  // global-shortcut has a default set, but it is empty.
  EXPECT_TRUE(commands_reached("global-shortcut:default").empty());
  EXPECT_EQ(commands_reached("deep-link:default"),
            std::vector<std::string>{"deep-link get_current"});
  // The opener default has three members, but allow-default-urls adds no command, so two remain.
  EXPECT_EQ(commands_reached("opener:default"),
            (std::vector<std::string>{"opener open_url", "opener reveal_item_in_dir"}));

  // The core set reaches the nine core default sets in member order.
  std::vector<std::string> core = commands_reached("core:default");
  ASSERT_EQ(core.size(), 92u);
  std::vector<std::pair<std::string, size_t>> runs;
  for (const std::string& c : core) {
    std::string manifest = c.substr(0, c.find(' '));
    // Groups consecutive commands by manifest; the runs must follow the core set's member order
    // and sum to 92.
    if (runs.empty() || runs.back().first != manifest) runs.emplace_back(manifest, 0);
    ++runs.back().second;
  }
  EXPECT_EQ(runs, (std::vector<std::pair<std::string, size_t>>{{"core:path", 8},
                                                               {"core:event", 4},
                                                               {"core:window", 28},
                                                               {"core:webview", 4},
                                                               {"core:app", 8},
                                                               {"core:image", 5},
                                                               {"core:resources", 1},
                                                               {"core:menu", 22},
                                                               {"core:tray", 12}}));
  // Commands that exist in the manifests but must stay out of every core default set.
  for (const char* never : {"core:window hide", "core:window set_title", "core:window close",
                            "core:app exit", "core:webview print"}) {
    EXPECT_EQ(std::count(core.begin(), core.end(), never), 0) << never;
  }
}

TEST(Manifests, UnknownReferencesFail) {
  // "__app__:default" fails because the app manifest has no default set, and bare "allow-nope" is
  // looked up in the home manifest.
  for (const char* bad : {"core:nope:default", "nope:default", "core:window:allow-nope",
                          "allow-nope", "__app__:default"}) {
    SCOPED_TRACE(bad);
    std::vector<ReachedPermission> reached;
    EXPECT_FALSE(expand_reference(table(), kAppManifestKey, bad, reached));
  }
}
