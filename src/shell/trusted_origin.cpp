#include "shell/trusted_origin.h"

#include <libpsl.h>

#include <algorithm>

#include "url/url.h"

namespace lunvor::shell {

namespace {

/// Origins held at most, the confirmed one included; when a redirect adds one
/// more, the oldest added goes first (never the confirmed one), so a server
/// cannot grow the list without end.
constexpr size_t kMaxOrigins = 16;

std::optional<url::Url> parse_http(std::string_view text) {
  auto parsed = url::parse_url(text);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host ||
      parsed->host->empty()) {
    return std::nullopt;
  }
  return std::move(*parsed);
}

/// The registrable domain of a domain host ("app.home.example" ->
/// "home.example"), or nothing for an IP address, a single label or a public
/// suffix, which stand only for themselves.
std::optional<std::string> registrable_domain(const url::Url& parsed) {
  const std::string& host = *parsed.host;
  if (parsed.host_kind != url::HostKind::Domain || host.find('.') == std::string::npos) {
    return std::nullopt;
  }
  const char* domain = psl_registrable_domain(psl_builtin(), host.c_str());
  if (!domain) return std::nullopt;
  return std::string(domain);
}

}  // namespace

std::optional<std::string> http_origin_of(std::string_view url) {
  auto parsed = parse_http(url);
  if (!parsed) return std::nullopt;
  std::string origin = parsed->scheme + "://" + *parsed->host;
  if (parsed->port) origin += ':' + std::to_string(*parsed->port);
  return origin;
}

bool same_site(std::string_view a, std::string_view b) {
  auto first = parse_http(a);
  auto second = parse_http(b);
  if (!first || !second) return false;
  if (*first->host == *second->host) return true;
  auto first_site = registrable_domain(*first);
  auto second_site = registrable_domain(*second);
  return first_site && second_site && *first_site == *second_site;
}

bool TrustedOrigin::is_trusted(std::string_view page_url) const {
  auto origin = http_origin_of(page_url);
  return origin && std::ranges::find(m_origins, *origin) != m_origins.end();
}

std::optional<std::string> TrustedOrigin::confirmed_origin() const {
  if (m_origins.empty()) return std::nullopt;
  return m_origins.front();
}

void TrustedOrigin::on_set_server_origin(bool caller_is_local_or_trusted,
                                         std::string_view address) {
  if (!caller_is_local_or_trusted) return;
  auto origin = http_origin_of(address);
  if (!origin) return;
  m_origins.assign(1, std::move(*origin));
}

void TrustedOrigin::on_main_frame_navigation() { m_hops_trusted = true; }

void TrustedOrigin::on_main_frame_redirect(std::string_view from_url, std::string_view to_url) {
  if (!m_hops_trusted) return;  // no main-frame navigation under way
  const bool earlier_hops_trusted = *m_hops_trusted;
  m_hops_trusted = earlier_hops_trusted && is_trusted(from_url);
  if (!earlier_hops_trusted || m_origins.empty()) return;
  const std::string& confirmed = m_origins.front();
  if (http_origin_of(from_url) != confirmed || !same_site(confirmed, to_url)) return;
  auto origin = http_origin_of(to_url);
  // Never from https down to plain http, where anyone on the way could answer.
  if (!origin || (confirmed.starts_with("https:") && !origin->starts_with("https:"))) return;
  if (std::ranges::find(m_origins, *origin) != m_origins.end()) return;
  if (m_origins.size() >= kMaxOrigins) m_origins.erase(m_origins.begin() + 1);
  m_origins.push_back(std::move(*origin));
}

void TrustedOrigin::on_main_frame_navigation_ended() { m_hops_trusted.reset(); }

}  // namespace lunvor::shell
