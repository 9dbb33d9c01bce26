#include "shell/trusted_origin.h"

#include <algorithm>

#include "url/url.h"

namespace lunvor::shell {

namespace {

/// Origins a chain of server redirects can add; the oldest added goes first
/// (never the confirmed one), so a server cannot grow the list without end.
constexpr size_t kMaxOrigins = 16;

}  // namespace

std::optional<std::string> http_origin_of(std::string_view url) {
  auto parsed = url::parse_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host ||
      parsed->host->empty()) {
    return std::nullopt;
  }
  std::string origin = parsed->scheme + "://" + *parsed->host;
  if (parsed->port) origin += ':' + std::to_string(*parsed->port);
  return origin;
}

bool TrustedOrigin::is_trusted(std::string_view page_url) const {
  auto origin = http_origin_of(page_url);
  return origin && std::ranges::find(m_origins, *origin) != m_origins.end();
}

void TrustedOrigin::on_set_server_origin(bool caller_is_local_or_trusted,
                                         std::string_view address) {
  if (!caller_is_local_or_trusted) return;
  auto origin = http_origin_of(address);
  if (!origin) return;
  m_origins.assign(1, std::move(*origin));
}

void TrustedOrigin::on_main_frame_navigation(bool from_local_or_trusted) {
  m_navigation_from_local_or_trusted = from_local_or_trusted;
}

void TrustedOrigin::on_main_frame_redirect(std::string_view from_url, std::string_view to_url) {
  if (!m_navigation_from_local_or_trusted.value_or(false) || !is_trusted(from_url)) return;
  auto origin = http_origin_of(to_url);
  if (!origin || std::ranges::find(m_origins, *origin) != m_origins.end()) return;
  if (m_origins.size() >= kMaxOrigins) m_origins.erase(m_origins.begin() + 1);
  m_origins.push_back(std::move(*origin));
}

void TrustedOrigin::on_main_frame_navigation_ended() { m_navigation_from_local_or_trusted.reset(); }

}  // namespace lunvor::shell
