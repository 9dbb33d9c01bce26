// The admission check of bridge calls.

#include "config/access_control.h"

#include <optional>

namespace lunvor::config {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

Result<void> refuse(const platform::BridgeCall& call) {
  return fail("Command " + call.command + " not allowed by ACL");
}

/// The calling page, with its URL split at most once per call.
class Origin {
 public:
  explicit Origin(const platform::BridgeCall& call) : m_call(call) {}

  bool matches(const PageContext& context) {
    // A local context admits only the embedded page, while a remote context needs a remote page
    // and a compiled pattern.
    if (context.kind == PageContext::Kind::Local) return m_call.local_page;
    if (m_call.local_page || !context.url_pattern) return false;
    if (!m_split) m_split = platform::split_url(m_call.page_url);
    return *m_split && context.url_pattern->test(**m_split);
  }

 private:
  const platform::BridgeCall& m_call;
  // An empty outer optional means the URL has not been split yet; once set, it keeps the split
  // result, failure included, so a bad page URL is split once and then matches no remote context.
  std::optional<Result<platform::UrlComponents>> m_split;
};

bool labels_match(const AccessRule& rule, const platform::BridgeCall& call) {
  for (const platform::Glob& glob : rule.webview_patterns) {
    // A rule matches when any webview pattern or any window pattern matches, so a rule with no
    // patterns of either kind never matches.
    if (glob.matches(call.webview_label)) return true;
  }
  for (const platform::Glob& glob : rule.window_patterns) {
    if (glob.matches(call.window_label)) return true;
  }
  return false;
}

std::optional<std::string_view> url_of(const json::Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  for (const auto& [key, value] : entry.as_object()) {
    // The first "url" key holding a string wins; non-object entries and entries without such a key
    // yield nothing.
    if (key == "url" && value.is_string()) return std::string_view(value.as_string());
  }
  return std::nullopt;
}

bool any_entry_matches(const std::vector<json::Value>& entries, std::string_view url) {
  for (const json::Value& entry : entries) {
    auto pattern = url_of(entry);
    if (!pattern) continue;
    // Globs are compiled on every test, and an entry whose pattern does not compile is skipped
    // rather than failing the check.
    auto glob = platform::Glob::compile(*pattern);
    if (glob && glob->matches(url)) return true;
  }
  return false;
}

}  // namespace

CommandNameView command_name_of(std::string_view bridge_command) {
  // "plugin:opener|open_url" gives service opener and command open_url, while "plugin:|x" (empty
  // service) and "plugin:opener" (no bar) are taken whole as own command names.
  if (bridge_command.starts_with(kPluginPrefix)) {
    std::string_view rest = bridge_command.substr(kPluginPrefix.size());
    if (size_t bar = rest.find('|'); bar != std::string_view::npos && bar > 0) {
      return {rest.substr(0, bar), rest.substr(bar + 1)};
    }
  }
  return {"", bridge_command};
}

std::string bridge_command_of(const CommandName& name) {
  if (name.service.empty()) return name.command;
  return std::string(kPluginPrefix) + name.service + "|" + name.command;
}

AccessControl::AccessControl(AccessRules rules, ManifestTable manifests)
    : m_rules(std::move(rules)), m_manifests(std::move(manifests)) {}

Result<void> AccessControl::admit(const platform::BridgeCall& call) const {
  // A remote page needs an origin the shell trusts, whatever the rules say.
  if (!call.local_page && !call.origin_trusted) return refuse(call);
  const CommandNameView name = command_name_of(call.command);
  Origin origin(call);

  // Deny rules are tested before any allow rule and check only the page context, not the labels,
  // so a matching deny wins whatever the allow rules say.
  if (auto denied = m_rules.denied_rules.find(name); denied != m_rules.denied_rules.end()) {
    for (const AccessRule& rule : denied->second) {
      if (origin.matches(rule.page_context)) return refuse(call);
    }
  }
  auto allowed = m_rules.allowed_rules.find(name);
  // A command with no allow rule at all is refused, which covers every name the capability never
  // granted.
  if (allowed == m_rules.allowed_rules.end()) return refuse(call);
  for (const AccessRule& rule : allowed->second) {
    if (labels_match(rule, call) && origin.matches(rule.page_context)) return {};
  }
  return refuse(call);
}

const PermissionScope* AccessControl::global_scope(std::string_view manifest) const {
  auto it = m_rules.global_scopes.find(manifest);
  return it == m_rules.global_scopes.end() ? nullptr : &it->second;
}

Result<AccessControl> build_access_control() {
  ManifestTable table = build_manifest_table();
  auto rules = resolve_access_rules(table, main_window_capability());
  if (!rules) return fail(rules.error());
  return AccessControl(std::move(*rules), std::move(table));
}

bool scope_allows_url(const PermissionScope& scope, std::string_view url) {
  if (any_entry_matches(scope.deny, url)) return false;
  // Deny entries win over allow entries, and a scope with no allow entry lets nothing through.
  return any_entry_matches(scope.allow, url);
}

}  // namespace lunvor::config
