#pragma once
// Permission manifests: what each group of commands can grant. A manifest
// holds, per command, an allow- and a deny- permission, and a default set of
// permissions and sets of other manifests. The table holds the application's
// own manifest and the manifests of the shell's command groups and services;
// the capability of the main window grants from it (access_control.h).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/json.h"

namespace lunvor::config {

/// One permission: the commands it allows and denies, and optional scope
/// entries (JSON values whose form the owning service defines).
struct Permission {
  std::string identifier;
  std::string description;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::optional<std::vector<json::Value>> scope_allow;
  std::optional<std::vector<json::Value>> scope_deny;
};

/// A named list of members: bare identifiers of the same manifest's
/// permissions, or qualified references ("core:window:default") to
/// permissions or sets of other manifests.
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, PermissionSet> sets;
  std::optional<json::Value> global_scope_schema;
  std::map<std::string, Permission> permissions;  // ordered by identifier
};

/// Manifests by identifier.
using ManifestTable = std::map<std::string, PermissionManifest>;

/// The table key of the application's own manifest. It sorts before every
/// service identifier and cannot be named by a qualified reference.
inline constexpr std::string_view kAppManifestKey = "__app__";

/// "allow-" or "deny-" followed by the command with every '_' made '-'.
std::string permission_identifier(std::string_view verb, std::string_view command);

/// Builds the whole table: the application's manifest, then the manifests of
/// the shell and its services, every permission generated from its command.
ManifestTable build_manifest_table();

/// A reference split at its last colon: "core:window:default" gives
/// ("core:window", "default"); a bare "allow-x" gives ("", "allow-x").
struct Reference {
  std::string_view manifest;
  std::string_view identifier;
};
Reference split_reference(std::string_view reference);

/// A permission reached by expanding sets, with the manifest it belongs to.
struct ReachedPermission {
  std::string manifest;
  const Permission* permission = nullptr;
};

/// Expands one permission or set named by `reference` into the permissions
/// it reaches, appended to `out` in member order, each at most once. A bare
/// reference names an entry of `home_manifest`. Fails on a reference to a
/// manifest, permission or set that does not exist.
Result<void> expand_reference(const ManifestTable& table, std::string_view home_manifest,
                              std::string_view reference, std::vector<ReachedPermission>& out);

}  // namespace lunvor::config
