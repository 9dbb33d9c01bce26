// The token store: one credential-store entry per server URL under "Lunvor",
// with "Tessarine" read as a fallback and never written.

#include "auth/token_manager.h"

namespace lunvor {
namespace {

/// The record held by (service, account), or nothing when the entry cannot be
/// read or does not hold a valid record. The reason is dropped on purpose:
/// a load reports only absence.
std::optional<AuthTokens> read_entry(desktop::CredentialStore& store, std::string_view service,
                                     std::string_view account) {
  Result<std::string> text = store.read(service, account);
  if (!text) return std::nullopt;
  Result<AuthTokens> tokens = read_auth_tokens(*text);
  if (!tokens) return std::nullopt;
  return std::move(*tokens);
}

}  // namespace

Result<void> TokenManager::store_tokens_in_keychain(const AuthTokens& tokens) {
  // The account is the URL text exactly as given: a trailing slash or another
  // letter case is another entry.
  return m_store.write(kTokenService, tokens.server_url, write_auth_tokens(tokens));
}

std::optional<AuthTokens> TokenManager::load_tokens_from_keychain(std::string_view server_url) {
  if (auto tokens = read_entry(m_store, kTokenService, server_url)) return tokens;
  return read_entry(m_store, kFallbackTokenService, server_url);
}

}  // namespace lunvor
