#pragma once
// Pieces of the URL parser shared by its files: percent-encoding by the
// standard's encode sets, and the host parser with its IPv4, IPv6, opaque-host
// and domain branches. Used by the URL parser and the URL Pattern
// canonicalisers (url/pattern/); not meant for other modules.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "url/url.h"

namespace lunvor::url::detail {

/// The standard's percent-encode sets, each a superset of the one before it
/// except where noted.
enum class EncodeSet {
  C0Control,     // C0 controls and everything above U+007E
  Fragment,      // C0Control + space " < > `
  Query,         // C0Control + space " # < >
  SpecialQuery,  // Query + '
  Path,          // Query + ? ^ ` { }
  Userinfo,      // Path + / : ; = @ [ \ ] |
};

/// True when `c` belongs to `set`.
bool in_encode_set(char32_t c, EncodeSet set);

/// Appends `c` to `out`, as %XX escapes of its UTF-8 bytes when it is in `set`.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);

/// `bytes` with every byte that is not ASCII or whose character is in `set`
/// written as a %XX escape.
std::string percent_encode_bytes(std::string_view bytes, EncodeSet set);

/// A parsed host: its kind and its serialisation.
struct Host {
  HostKind kind = HostKind::Empty;
  std::string text;
};

/// The standard's host parser. `opaque` is true for non-special schemes.
/// Fails with "invalid IPv6 address", "invalid IPv4 address", "invalid domain
/// character" or "invalid international domain name".
Result<Host> parse_host(std::u32string_view input, bool opaque);

/// UTS #46 ToASCII alone (CheckBidi, CheckJoiners, nontransitional; no
/// hyphen, STD3 or DNS-length rules) through one cached ICU processor. Fails
/// with "invalid international domain name".
Result<std::string> uts46_to_ascii(std::string_view domain_utf8);

/// Domain to ASCII with beStrict false: UTS #46 ToASCII (CheckBidi,
/// CheckJoiners, nontransitional; no hyphen, STD3 or DNS-length rules), then
/// the empty-result and forbidden-domain-code-point checks.
Result<std::string> domain_to_ascii(std::string_view domain_utf8);

/// True for the standard's forbidden host code points.
bool is_forbidden_host_code_point(char32_t c);

/// True for the forbidden domain code points (forbidden host code points, C0
/// controls, '%' and DEL).
bool is_forbidden_domain_code_point(char32_t c);

}  // namespace lunvor::url::detail
