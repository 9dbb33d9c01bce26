// pending: replaced when url (token manager) and gamecenter land.
// Small temporary definitions so the bridge builds and its tests run before
// those modules are on main.

#include "auth/token_manager.h"
#include "pending_desktop.h"

// pending: replaced when url lands (auth/token_manager.cpp)
namespace lunvor {

Result<void> TokenManager::store_tokens_in_keychain(const AuthTokens& tokens) {
  return m_store.write(kTokenService, tokens.server_url, write_auth_tokens(tokens));
}

std::optional<AuthTokens> TokenManager::load_tokens_from_keychain(std::string_view server_url) {
  for (std::string_view service : {kTokenService, kFallbackTokenService}) {
    auto text = m_store.read(service, server_url);
    if (!text) continue;
    if (auto tokens = read_auth_tokens(*text)) return *tokens;
  }
  return std::nullopt;
}

}  // namespace lunvor

// pending: replaced when gamecenter lands (gamecenter/scan.cpp)
namespace lunvor::gamecenter {

Result<std::string> scan_local_games(std::optional<std::vector<std::string>>) {
  return std::string(R"({"ok":true,"platform":"macos","games":[]})");
}

}  // namespace lunvor::gamecenter
