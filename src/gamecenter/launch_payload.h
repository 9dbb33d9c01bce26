#pragma once
// What the web application asks to start: the record and its JSON reader.

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lunvor::gamecenter {

/// A launch request. Every field is optional in the JSON text and defaults to
/// empty; the array form lists the fields in this order.
struct LaunchPayload {
  std::string launch_uri;
  std::string executable_path;
  std::string launch_args;
  std::map<std::string, std::string> env_vars;
  std::string working_dir;
  std::string store;
  friend bool operator==(const LaunchPayload&, const LaunchPayload&) = default;
};

/// Reads the whole, untrimmed JSON text of a launch request: an object (keys
/// compared exactly; a repeated field key refused as soon as it is read;
/// other keys read and discarded) or an array of up to six values in field
/// order. Errors are the reader's message with " at line L column C".
Result<LaunchPayload> read_launch_payload(std::string_view text);

}  // namespace lunvor::gamecenter
