#pragma once
// URL patterns as the URL Pattern standard defines them: a constructor string
// such as "https://*.example.com:*/*" is compiled once into eight component
// patterns (protocol, username, password, hostname, port, pathname, search,
// hash) and then tested against whole URLs. Pattern syntax: `*` wildcards,
// `:name` groups that stop at the component's separator, `(regexp)` groups,
// `{...}` groups and the modifiers `?`, `*` and `+`.

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lunvor::url {

/// The eight components of a URL as URL patterns see them: the scheme without
/// ":", the host (empty when there is none), the port (empty for the scheme's
/// default), the path, and the query and fragment without "?" and "#".
struct UrlComponents {
  std::string protocol, username, password, hostname, port, pathname, search, hash;
  friend bool operator==(const UrlComponents&, const UrlComponents&) = default;
};

/// Parses `url` with the URL parser (url/url.h) and gives its components:
/// scheme and host canonical, a default port dropped, the path serialised.
/// Fails with the parser's description when the text is not an absolute URL.
Result<UrlComponents> split_url(std::string_view url);

struct UrlPatternOptions {
  /// When set, a pathname that is missing, empty or "/" becomes "*", and a
  /// missing or empty search or hash becomes "*", so a pattern written as
  /// "https://host/" or "https://host/*" admits any path, query and fragment.
  bool widen_empty_path_query_fragment = false;
};

class UrlPattern {
 public:
  /// Compiles a constructor string. Fails, with a message naming the problem,
  /// when the string has no protocol, has malformed pattern syntax, an invalid
  /// component text (bad scheme characters, a non-numeric port) or an invalid
  /// regular expression.
  static Result<UrlPattern> compile(std::string_view constructor_string,
                                    UrlPatternOptions options = {});

  /// True when every component of `url` matches its component pattern.
  bool test(const UrlComponents& url) const;

  /// Splits `url` and tests it; a URL that cannot be split matches nothing.
  bool test(std::string_view url) const;

  /// The constructor string this pattern was compiled from.
  const std::string& text() const;

  /// The pattern text of each component after the standard's defaults
  /// (for instance "https://*/*" has port "" and search "*").
  const UrlComponents& component_patterns() const;

 private:
  struct Compiled;
  explicit UrlPattern(std::shared_ptr<const Compiled> compiled) : m_compiled(std::move(compiled)) {}
  std::shared_ptr<const Compiled> m_compiled;
};

}  // namespace lunvor::url
