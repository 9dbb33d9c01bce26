#pragma once
// The shell's access control: decides every bridge call, own commands
// included, by command name, calling window and webview label and the
// calling page, before any handler runs.

#include <string>
#include <string_view>

#include "base/result.h"
#include "config/access_rules.h"
#include "config/manifests.h"
#include "desktop/desktop.h"

namespace lunvor::config {

/// The name a bridge call's command text stands for: "plugin:<service>|<command>"
/// (with a non-empty service) names a shell or service command, anything else
/// one of the own commands.
/// The result views `bridge_command`.
CommandNameView command_name_of(std::string_view bridge_command);

/// The command text a page passes for a command name (the inverse of command_name_of).
std::string bridge_command_of(const CommandName& name);

class AccessControl {
 public:
  /// Takes the resolved rules and the manifest table they were resolved from.
  explicit AccessControl(AccessRules rules, ManifestTable manifests = {});

  /// Admits the call (empty result) or refuses it with
  /// "Command <command> not allowed by ACL". A remote page whose origin the
  /// shell does not trust is refused first; then refusals are tested; then
  /// the call needs one allowed rule whose page context matches (a local rule
  /// only the embedded page, a remote rule only a page whose URL matches its
  /// pattern) and whose webview or window label pattern matches.
  Result<void> admit(const desktop::BridgeCall& call) const;

  /// The scope that holds for every command of a service (by manifest
  /// identifier, e.g. "opener"), or nullptr when it has none.
  const PermissionScope* global_scope(std::string_view manifest) const;

  const AccessRules& rules() const { return m_rules; }
  const ManifestTable& manifests() const { return m_manifests; }

 private:
  AccessRules m_rules;
  ManifestTable m_manifests;
};

/// Builds the manifest table, resolves the main window's capability against
/// it once, and returns the access control holding both. Fails as
/// resolve_access_rules() does.
Result<AccessControl> build_access_control();

/// Whether a scope of `url` entries (objects with a text "url" holding a glob
/// such as "https://*") lets `url` through: no deny entry may match and one
/// allow entry must. Entries of another form are ignored.
bool scope_allows_url(const PermissionScope& scope, std::string_view url);

}  // namespace lunvor::config
