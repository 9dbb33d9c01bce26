#pragma once
// The record that the web application sends to start a game, and its reader.

#include <map>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lunvor::gamecenter {

/// What the web application asks to start. Every field is optional in the JSON
/// text; a missing text is empty and a missing map is empty.
struct LaunchPayload {
  std::string launch_uri;
  std::string executable_path;
  std::string launch_args;
  std::map<std::string, std::string> env_vars;
  std::string working_dir;
  std::string store;
};

/// Reads a LaunchPayload from its whole JSON text (object or array form). On
/// failure returns the reader's message with its position, e.g.
/// "EOF while parsing a value at line 1 column 0".
Result<LaunchPayload> read_launch_payload(std::string_view text);

}  // namespace lunvor::gamecenter
