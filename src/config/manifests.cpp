// Generating the manifest table from its declarations, and expanding
// permission sets into the permissions they reach.

#include "config/manifests.h"

#include <algorithm>

#include "config/manifest_data.h"

namespace lunvor::config {
namespace {

// For "remove_at" this adds allow-remove-at, listing the command under allow, and deny-remove-at,
// listing it under deny. emplace keeps an existing entry, so a repeated command changes nothing.
void add_command_permissions(PermissionManifest& manifest, std::string_view command) {
  Permission allow{permission_identifier("allow", command), "", {std::string(command)}, {}, {}, {}};
  Permission deny{permission_identifier("deny", command), "", {}, {std::string(command)}, {}, {}};
  manifest.permissions.emplace(allow.identifier, std::move(allow));
  manifest.permissions.emplace(deny.identifier, std::move(deny));
}

// The default set is always named "default", and no named sets are ever generated. With
// has_default_set false, the manifest has no default set at all.
PermissionManifest generate(const ManifestDeclaration& declaration) {
  PermissionManifest manifest;
  for (std::string_view command : declaration.commands) add_command_permissions(manifest, command);
  if (declaration.has_default_set) {
    PermissionSet set{"default", "", {}};
    for (std::string_view member : declaration.default_members) set.members.emplace_back(member);
    manifest.default_set = std::move(set);
  }
  return manifest;
}

// scope_allow starts engaged but empty, and scope_deny stays absent. The permission lists no
// commands, only one {"url": pattern} entry per opener URL.
Permission opener_default_urls_permission() {
  Permission permission{std::string(kOpenerDefaultUrls), "",          {}, {},
                        std::vector<json::Value>{},      std::nullopt};
  for (std::string_view url : opener_default_urls()) {
    permission.scope_allow->push_back(json::Value(json::Object{{"url", json::Value(url)}}));
  }
  return permission;
}

class Expander {
 public:
  Expander(const ManifestTable& table, std::vector<ReachedPermission>& out)
      : m_table(table), m_out(out) {}

  // Permissions are looked up before sets, so a permission named "default" would hide the default
  // set. A set's members are expanded with the set's own manifest as home: "core:default" reaching
  // "core:window:default" resolves in core:window.
  Result<void> expand(std::string_view home, std::string_view reference) {
    Reference ref = split_reference(reference);
    std::string_view manifest_id = ref.manifest.empty() ? home : ref.manifest;
    auto manifest = m_table.find(std::string(manifest_id));
    if (manifest == m_table.end())
      return fail("unknown permission manifest '" + std::string(manifest_id) + "'");
    const PermissionManifest& m = manifest->second;

    if (auto permission = m.permissions.find(std::string(ref.identifier));
        permission != m.permissions.end()) {
      // Duplicates are found by the permission's address inside the table, so the table must stay
      // unchanged while `out` is used. Entries left by earlier calls count too.
      bool seen = std::any_of(m_out.begin(), m_out.end(), [&](const ReachedPermission& r) {
        return r.permission == &permission->second;
      });
      if (!seen) m_out.push_back({manifest->first, &permission->second});
      return {};
    }
    const PermissionSet* set = nullptr;
    if (ref.identifier == "default" && m.default_set)
      set = &*m.default_set;
    else if (auto named = m.sets.find(std::string(ref.identifier)); named != m.sets.end())
      set = &named->second;
    if (!set) {
      return fail("unknown permission '" + std::string(ref.identifier) + "' in manifest '" +
                  std::string(manifest_id) + "'");
    }
    // This check runs only after the set is resolved. A set reached twice, or through a cycle, is
    // expanded once and then simply succeeds.
    if (std::find(m_visited.begin(), m_visited.end(), set) != m_visited.end()) return {};
    m_visited.push_back(set);
    for (const std::string& member : set->members) {
      // The first failing member stops the expansion; permissions appended before it stay in
      // `out`.
      if (auto r = expand(manifest->first, member); !r) return r;
    }
    return {};
  }

 private:
  const ManifestTable& m_table;
  std::vector<ReachedPermission>& m_out;
  std::vector<const PermissionSet*> m_visited;  // sets already expanded (also stops cycles)
};

}  // namespace

// ("allow", "set_as_app_menu") gives "allow-set-as-app-menu".
std::string permission_identifier(std::string_view verb, std::string_view command) {
  std::string id(verb);
  id += '-';
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

ManifestTable build_manifest_table() {
  ManifestTable table;
  // The app manifest gets permissions for its own commands but no default set.
  table.emplace(std::string(kAppManifestKey),
                generate(ManifestDeclaration{kAppManifestKey, own_commands(), {}, false}));
  for (const ManifestDeclaration& declaration : service_manifest_declarations()) {
    PermissionManifest manifest = generate(declaration);
    if (declaration.identifier == kOpenerManifest) {
      Permission urls = opener_default_urls_permission();
      manifest.permissions.emplace(urls.identifier, std::move(urls));
    }
    table.emplace(std::string(declaration.identifier), std::move(manifest));
  }
  return table;
}

// ":x" gives ("", "x"), which resolves in the home manifest. "core:" gives ("core", ""), which
// then fails as an unknown permission.
Reference split_reference(std::string_view reference) {
  size_t colon = reference.rfind(':');
  if (colon == std::string_view::npos) return {"", reference};
  return {reference.substr(0, colon), reference.substr(colon + 1)};
}

Result<void> expand_reference(const ManifestTable& table, std::string_view home_manifest,
                              std::string_view reference, std::vector<ReachedPermission>& out) {
  // Each call uses a fresh Expander, so sets visited in an earlier call are expanded again. Their
  // permissions are still not repeated, because the check runs against `out`.
  return Expander(table, out).expand(home_manifest, reference);
}

}  // namespace lunvor::config
