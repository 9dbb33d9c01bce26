#pragma once
// The answer of a successful game launch and its compact JSON text.

#include <cstdint>
#include <optional>
#include <string>

namespace lunvor::gamecenter {

/// What a launch started: the route ("uri_protocol", "macos_open_app" or
/// "executable"), what was started (URI, bundle path or program) and the
/// process id of the child.
struct LaunchResult {
  bool ok = true;
  bool launched = true;
  std::string method;
  std::string target;
  std::optional<uint32_t> pid;
};

/// Compact JSON with the keys ok, launched, method, target, pid in this order;
/// an absent pid is written as null. Never fails.
std::string write_launch_result(const LaunchResult& result);

}  // namespace lunvor::gamecenter
