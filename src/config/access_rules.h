#pragma once
// The resolved access rules of the main window's capability: for every
// granted command the ways in which it may be called (page context, window
// and webview label patterns), plus the scopes that services consult.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/glob.h"
#include "base/result.h"
#include "config/manifests.h"
#include "json/json.h"
#include "url/pattern/pattern.h"

namespace lunvor::config {

/// A command as the rules name it: own commands by their plain name (empty
/// service), shell and service commands by service and command name. The
/// service is the manifest identifier without a leading "core:".
struct CommandName {
  std::string service;
  std::string command;
  friend auto operator<=>(const CommandName&, const CommandName&) = default;
};

/// A non-owning command name, for look-ups without allocation.
struct CommandNameView {
  std::string_view service;
  std::string_view command;
};

struct CommandNameLess {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    int c = std::string_view(a.service).compare(std::string_view(b.service));
    if (c != 0) return c < 0;
    return std::string_view(a.command) < std::string_view(b.command);
  }
};

/// Where a call may come from: the embedded page (local), or a page whose
/// full URL matches the pattern (remote).
struct PageContext {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::optional<url::UrlPattern> url_pattern;  // set for Remote; holds its text too
};

/// One way in which a command may be called.
struct AccessRule {
  PageContext page_context;
  std::vector<base::Glob> window_patterns;
  std::vector<base::Glob> webview_patterns;
  std::optional<uint64_t> scope_key;  // key into command_scopes
};

/// Scope entries in their declared order.
struct PermissionScope {
  std::vector<json::Value> allow;
  std::vector<json::Value> deny;
};

using RuleMap = std::map<CommandName, std::vector<AccessRule>, CommandNameLess>;

struct AccessRules {
  RuleMap allowed_rules;
  RuleMap denied_rules;
  std::map<uint64_t, PermissionScope> command_scopes;
  std::map<std::string, PermissionScope, std::less<>> global_scopes;  // by manifest identifier
  /// The application declares its own manifest. Own commands are checked
  /// by the rules either way; a missing grant refuses them.
  bool has_own_manifest = false;
};

/// A capability as declared: label patterns, page contexts in order (the
/// text "local" for the embedded page, otherwise a URL pattern constructor
/// string) and the permissions and sets it grants.
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> contexts;
  std::vector<std::string> permissions;  // bare: the application's own manifest
};

/// The page-context text that stands for the embedded page.
inline constexpr std::string_view kLocalContext = "local";

/// The one capability: window `main`, the embedded page and http(s) pages,
/// the ten own commands and the default sets of the shell and three services.
Capability main_window_capability();

/// Resolves a capability against a manifest table. Fails when a granted
/// reference does not exist, a label pattern or a URL pattern does not compile.
Result<AccessRules> resolve_access_rules(const ManifestTable& table, const Capability& capability);

/// Resolves the main window's capability against the compiled-in manifests.
Result<AccessRules> resolve_access_rules();

}  // namespace lunvor::config
