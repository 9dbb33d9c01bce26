#pragma once
// Which remote pages the shell trusts with the bridge. Nothing remote is
// trusted at start; the server the user confirms on the connection page
// becomes trusted, and so does every origin that a trusted server itself
// redirects a main-frame navigation to. Links, forms and scripts that lead
// elsewhere load as usual but reach no native code. The state lives only in
// this process and is never written anywhere.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lunvor::platform {

/// The origin of an http or https URL as the URL standard serialises it
/// ("https://host", "http://host:8080"); nothing for any other URL.
std::optional<std::string> http_origin_of(std::string_view url);

class TrustedOrigin {
 public:
  /// Whether the remote page at `page_url` may use the bridge.
  bool is_trusted(std::string_view page_url) const;

  /// A successful server-origin change by a page that may change it (the
  /// local page or a trusted one): its origin becomes the one trusted origin,
  /// replacing every earlier one. From any other caller nothing changes.
  void on_set_server_origin(bool caller_is_local_or_trusted, std::string_view address);

  /// A main-frame navigation starts while the page on screen is the local
  /// page or a trusted page (`from_local_or_trusted`) or not.
  void on_main_frame_navigation(bool from_local_or_trusted);

  /// The server at `from_url` answered the current main-frame request with
  /// an HTTP redirect to `to_url`. The target's origin becomes trusted too
  /// when the navigation started on the local page or a trusted page and
  /// `from_url` is trusted.
  void on_main_frame_redirect(std::string_view from_url, std::string_view to_url);

  /// The current main-frame navigation has ended (committed or failed).
  void on_main_frame_navigation_ended();

  /// The trusted origins, the confirmed one first.
  const std::vector<std::string>& origins() const { return m_origins; }

 private:
  std::vector<std::string> m_origins;
  /// Set while a main-frame navigation runs: whether it started on the
  /// local page or a trusted page.
  std::optional<bool> m_navigation_from_local_or_trusted;
};

}  // namespace lunvor::platform
