#pragma once
// Keeps token records in the system credential store, one entry per server
// URL, under the service "Lunvor"; reads the service "Tessarine" as a
// read-only fallback.

#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_tokens.h"
#include "base/result.h"
#include "desktop/desktop.h"

namespace lunvor {

inline constexpr std::string_view kTokenService = "Lunvor";
inline constexpr std::string_view kFallbackTokenService = "Tessarine";

class TokenManager {
 public:
  explicit TokenManager(desktop::CredentialStore& store) : m_store(store) {}

  /// Writes `tokens` as compact JSON into (service "Lunvor", account
  /// tokens.server_url). Returns the store's message on failure.
  Result<void> store_tokens_in_keychain(const AuthTokens& tokens);

  /// The record stored for `server_url` under "Lunvor", else under
  /// "Tessarine", else nothing. Never reports an error.
  std::optional<AuthTokens> load_tokens_from_keychain(std::string_view server_url);

 private:
  desktop::CredentialStore& m_store;
};

}  // namespace lunvor
