#pragma once
// Reading the named arguments of one bridge call by key and type. A failure
// is the shell's invalid-arguments answer, which names the key and the
// command and carries the JSON reader's description of the problem.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_tokens.h"
#include "base/result.h"
#include "json/json.h"

namespace lunvor {

/// "invalid args `<key>` for command `<command>`: <description>".
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view description);

/// The arguments object of one call. Keys that no command names are ignored;
/// a missing key is "missing field `<key>`", a wrong type "invalid type:
/// <found>, expected <type>".
class BridgeArgs {
 public:
  BridgeArgs(std::string_view command, const json::Value& args)
      : m_command(command), m_args(args) {}

  /// A required JSON true or false; a number or a string is refused.
  Result<bool> boolean(std::string_view key) const;
  /// A required JSON string.
  Result<std::string> text(std::string_view key) const;
  /// A JSON string, or nothing when the key is missing or null.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  /// A JSON array of strings, or nothing when the key is missing or null.
  Result<std::optional<std::vector<std::string>>> optional_text_list(std::string_view key) const;
  /// A required token record, read by the record's own rules.
  Result<AuthTokens> auth_tokens(std::string_view key) const;

 private:
  const json::Value* find(std::string_view key) const;
  std::unexpected<std::string> invalid(std::string_view key, std::string_view description) const;
  std::unexpected<std::string> missing(std::string_view key) const;

  std::string_view m_command;
  const json::Value& m_args;
};

}  // namespace lunvor
