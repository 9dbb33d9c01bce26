#pragma once
// Which remote pages the shell trusts with the bridge. Nothing remote is
// trusted at start; the server the user confirms on the connection page
// becomes trusted (the confirmed origin). A server may move between origins
// of its own site (http to https, the bare domain to an app subdomain), so
// one more kind of origin becomes trusted: the target of an HTTP redirect of
// a main-frame navigation, when the confirmed origin itself issued the
// redirect, the target is of the confirmed origin's site, and every earlier
// hop of that navigation was of a trusted origin. An open redirect on the
// server therefore cannot hand trust to another site, and an origin added
// this way cannot add further ones. Links, forms, scripts and frames never
// add trust. The state lives only in this process and is never written
// anywhere.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lunvor::shell {

/// The origin of an http or https URL as the URL standard serialises it
/// ("https://host", "http://host:8080"); nothing for any other URL.
std::optional<std::string> http_origin_of(std::string_view url);

/// Whether the http or https URLs `a` and `b` are of the same site, scheme
/// and port aside: the same registrable domain by the Public Suffix List; for
/// a host that is an IP address, a single label or itself a public suffix,
/// the same host. False when either is not an http or https URL.
bool same_site(std::string_view a, std::string_view b);

class TrustedOrigin {
 public:
  /// Whether the remote page at `page_url` may use the bridge.
  bool is_trusted(std::string_view page_url) const;

  /// The origin the user confirmed, or nothing before the first confirmation.
  std::optional<std::string> confirmed_origin() const;

  /// A successful server-origin change by a page that may change it (the
  /// local page or a trusted one): its origin becomes the one trusted origin,
  /// replacing every earlier one. From any other caller nothing changes.
  void on_set_server_origin(bool caller_is_local_or_trusted, std::string_view address);

  /// A main-frame navigation starts, whoever started it.
  void on_main_frame_navigation();

  /// The server at `from_url` answered the current main-frame request with
  /// an HTTP redirect to `to_url`. The target's origin becomes trusted when
  /// `from_url` is of the confirmed origin, `to_url` is of its site (and not
  /// plain http when the confirmed origin is https), and every earlier hop of
  /// this navigation was of a trusted origin. At most 16 origins are held.
  void on_main_frame_redirect(std::string_view from_url, std::string_view to_url);

  /// The current main-frame navigation has ended (committed or failed).
  void on_main_frame_navigation_ended();

  /// The trusted origins, the confirmed one first.
  const std::vector<std::string>& origins() const { return m_origins; }

 private:
  std::vector<std::string> m_origins;
  /// Set while a main-frame navigation runs: whether every hop of it that
  /// redirected so far was of a trusted origin.
  std::optional<bool> m_hops_trusted;
};

}  // namespace lunvor::shell
