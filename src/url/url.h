#pragma once
// The WHATWG URL Standard's basic URL parser, without a base URL. It takes
// any text and gives either the URL record (scheme, credentials, host, port,
// path, query, fragment) or a short description of why the text is not an
// absolute URL. Hosts go through the standard's host parser: IPv4 in all its
// number forms, IPv6 (with embedded IPv4), opaque hosts of non-special
// schemes, and domains through Unicode IDNA (UTS #46) processing.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lunvor::url {

/// What kind of host a URL carries; the serialised text sits in Url::host.
enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque, Empty };

/// A parsed URL record. All texts are ASCII, percent-encoded where the
/// standard says so.
struct Url {
  std::string scheme;  // lower case, without the colon
  std::string username;
  std::string password;
  /// The serialised host ("example.com", "127.0.0.1", "[::1]", "" for an
  /// empty host), or nothing when the URL has no host.
  std::optional<std::string> host;
  HostKind host_kind = HostKind::None;
  /// The port; absent when none was given or when it is the scheme's default.
  std::optional<uint16_t> port;
  /// True when the path is one opaque text (e.g. "mailto:a@b"); it is then
  /// path[0]. Otherwise path holds the segments.
  bool opaque_path = false;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  /// True for the special schemes ftp, file, http, https, ws and wss.
  bool is_special() const;

  /// The standard's URL serialisation ("https://example.com/a?b#c").
  std::string href() const;
};

/// Parses `input` (UTF-8; invalid sequences are read as U+FFFD) as an
/// absolute URL. Tabs and newlines anywhere and C0 controls or spaces at
/// either end are dropped first, as the standard does. Failure descriptions:
/// "relative URL without a base", "empty host", "invalid port number",
/// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
/// "invalid international domain name", "URLs more than 4 GB are not supported".
Result<Url> parse_url(std::string_view input);

/// The special schemes: the one scheme table of the URL parser and the URL
/// Pattern code.
inline constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp",   "file", "http",
                                                                    "https", "ws",   "wss"};

/// True for a special scheme (ftp, file, http, https, ws, wss).
bool is_special_scheme(std::string_view scheme);

/// The default port of a special scheme, or nothing (file and the rest).
std::optional<uint16_t> default_port(std::string_view scheme);

}  // namespace lunvor::url
