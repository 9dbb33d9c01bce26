#pragma once
// The token record that the web application hands over and the credential
// store keeps, with its JSON forms.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"

namespace lunvor {

struct AuthTokens {
  std::string server_url;
  std::string access_token;
  std::string refresh_token;
  int64_t expires_at_timestamp = 0;
  friend bool operator==(const AuthTokens&, const AuthTokens&) = default;
};

/// Compact JSON: the four keys in field order, no white space.
std::string write_auth_tokens(const AuthTokens& tokens);

/// Reads the text of a credential-store entry: an object (every field
/// required, extra keys skipped, a repeated field key refused) or an array of
/// exactly four values. Errors carry " at line L column C".
Result<AuthTokens> read_auth_tokens(std::string_view text);

/// Reads an already parsed value (the `tokens` bridge argument); same rules,
/// without positions (repeated keys have already collapsed).
Result<AuthTokens> auth_tokens_from_value(const json::Value& value);

}  // namespace lunvor
