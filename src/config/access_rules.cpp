// The main window's capability and its resolution into access rules.

#include "config/access_rules.h"

#include <algorithm>
#include <set>

#include "config/identity.h"
#include "config/manifest_data.h"

namespace lunvor::config {
namespace {

std::string service_of(std::string_view manifest) {
  // The application's own manifest maps to an empty service, the service that own commands carry;
  // "core:event" gives event, and "opener" stays opener.
  if (manifest == kAppManifestKey) return "";
  if (manifest.starts_with("core:")) manifest.remove_prefix(5);
  return std::string(manifest);
}

Result<std::vector<base::Glob>> compile_globs(const std::vector<std::string>& patterns) {
  std::vector<base::Glob> out;
  for (const std::string& text : patterns) {
    auto glob = base::Glob::compile(text);
    // The first pattern that does not compile fails the whole list, and with it the resolution.
    if (!glob) return fail(glob.error());
    out.push_back(std::move(*glob));
  }
  return out;
}

Result<std::vector<PageContext>> compile_contexts(const std::vector<std::string>& contexts) {
  std::vector<PageContext> out;
  for (const std::string& text : contexts) {
    if (text == kLocalContext) {
      out.push_back(PageContext{PageContext::Kind::Local, std::nullopt});
      continue;
    }
    // Any text other than the local marker is compiled as a remote URL pattern, and one that does
    // not compile fails the resolution.
    auto pattern = url::UrlPattern::compile(
        text, url::UrlPatternOptions{.widen_empty_path_query_fragment = true});
    if (!pattern) return fail(pattern.error());
    out.push_back(PageContext{PageContext::Kind::Remote, std::move(*pattern)});
  }
  return out;
}

void append_scope(PermissionScope& scope, const Permission& permission) {
  // Entries are appended, so scopes reached from several permissions accumulate in reach order.
  if (permission.scope_allow)
    scope.allow.insert(scope.allow.end(), permission.scope_allow->begin(),
                       permission.scope_allow->end());
  if (permission.scope_deny)
    scope.deny.insert(scope.deny.end(), permission.scope_deny->begin(),
                      permission.scope_deny->end());
}

}  // namespace

Capability main_window_capability() {
  Capability capability;
  // Only a window label is given, so with no webview patterns a call passes the label check only
  // through a window label matching main.
  capability.windows = {"main"};
  capability.contexts = {std::string(kLocalContext),
                         "https://*/*",
                         "http://*/*",
                         "https://*:*/*",
                         "http://*:*/*",
                         std::string(kMakerDomainPattern),
                         "http://localhost:*/*",
                         "https://localhost:*/*",
                         "http://127.0.0.1:*/*"};
  // Each own command gets its own allow permission identifier, so every one of them is granted
  // explicitly.
  for (std::string_view command : own_commands())
    capability.permissions.push_back(permission_identifier("allow", command));
  for (const char* set :
       {"core:default", "notification:default", "opener:default", "updater:default"}) {
    capability.permissions.emplace_back(set);
  }
  return capability;
}

Result<AccessRules> resolve_access_rules(const ManifestTable& table, const Capability& capability) {
  auto windows = compile_globs(capability.windows);
  if (!windows) return fail(windows.error());
  auto webviews = compile_globs(capability.webviews);
  if (!webviews) return fail(webviews.error());
  auto contexts = compile_contexts(capability.contexts);
  if (!contexts) return fail(contexts.error());

  std::vector<ReachedPermission> reached;
  for (const std::string& reference : capability.permissions) {
    // Each reference is expanded against the application's own manifest, appending every
    // permission it reaches, and one reference that does not exist fails the whole resolution.
    if (auto r = expand_reference(table, kAppManifestKey, reference, reached); !r)
      return fail(r.error());
  }

  AccessRules rules;
  rules.has_own_manifest = table.contains(std::string(kAppManifestKey));
  std::set<std::pair<CommandName, std::optional<uint64_t>>, std::less<>> added_allow, added_deny;
  auto add_rules = [&](RuleMap& map, auto& added, const CommandName& name,
                       std::optional<uint64_t> scope_key) {
    // The (command, scope key) set stops a grant reached through two sets from adding its rules
    // twice, while the same command under another scope key still gets its own rules.
    if (!added.emplace(name, scope_key).second) return;
    std::vector<AccessRule>& list = map[name];
    // There is one rule per page context, so with the nine contexts of the main capability each
    // granted command gets nine rules, all sharing the same label patterns.
    for (const PageContext& context : *contexts)
      list.push_back(AccessRule{context, *windows, *webviews, scope_key});
  };

  for (const ReachedPermission& r : reached) {
    const Permission& permission = *r.permission;
    const bool has_scope = permission.scope_allow || permission.scope_deny;
    // A permission with a scope but no commands adds to the global scope of its manifest instead
    // of to any command.
    if (has_scope && permission.allow.empty() && permission.deny.empty()) {
      append_scope(rules.global_scopes[r.manifest], permission);
      continue;
    }
    std::optional<uint64_t> scope_key;
    if (has_scope) {
      // Keys are handed out as 0, 1, 2 in reach order, so the current map size is always the next
      // unused key.
      scope_key = rules.command_scopes.size();
      append_scope(rules.command_scopes[*scope_key], permission);
    }
    const std::string service = service_of(r.manifest);
    for (const std::string& command : permission.allow) {
      add_rules(rules.allowed_rules, added_allow, CommandName{service, command}, scope_key);
    }
    for (const std::string& command : permission.deny) {
      add_rules(rules.denied_rules, added_deny, CommandName{service, command}, scope_key);
    }
  }
  return rules;
}

Result<AccessRules> resolve_access_rules() {
  return resolve_access_rules(build_manifest_table(), main_window_capability());
}

}  // namespace lunvor::config
