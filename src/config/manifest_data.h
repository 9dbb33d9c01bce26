#pragma once
// The compiled-in declarations from which the permission manifests are
// generated: each manifest's commands and its default set. Read only by
// manifests.cpp.

#include <span>
#include <string_view>

namespace lunvor::config {

struct ManifestDeclaration {
  std::string_view identifier;
  /// Commands in identifier order; each gets an allow- and a deny- permission.
  std::span<const std::string_view> commands;
  /// Members of the default set in declared order; absent when has_default_set is false.
  std::span<const std::string_view> default_members;
  bool has_default_set = true;
};

/// The application's own ten bridge commands.
std::span<const std::string_view> own_commands();

/// The manifests of the shell and its services, in identifier order.
std::span<const ManifestDeclaration> service_manifest_declarations();

/// The opener's scope-only permission and its four URL entries.
inline constexpr std::string_view kOpenerManifest = "opener";
inline constexpr std::string_view kOpenerDefaultUrls = "allow-default-urls";
std::span<const std::string_view> opener_default_urls();

}  // namespace lunvor::config
