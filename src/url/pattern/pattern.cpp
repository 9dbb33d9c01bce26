// Compiling a URL pattern from its constructor string and testing URLs
// against it.

#include "url/pattern/pattern.h"

#include "url/pattern/syntax.h"
#include "url/url.h"

namespace lunvor::url {

using namespace pattern_detail;

// Compiles a constructor string into an immutable UrlPattern and tests URLs against it. compile
// runs parse_constructor_string, then process() to fill absent components with "*" and drop
// default ports, then compiles each component pattern with its own encoder and options. The
// protocol is compiled before the pathname because the protocol pattern decides whether paths
// split on '/'. Compiled holds the original text, the defaulted component texts and the eight
// compiled Components, and copies of a UrlPattern share one Compiled through the shared_ptr.
struct UrlPattern::Compiled {
  std::string text;
  UrlComponents patterns;
  Component protocol, username, password, hostname, port, pathname, search, hash;
};

namespace {

// An IPv6 hostname pattern starts with '[', or with '{' or '\' followed by '[', as in "[::1]" or
// "{[::1]}".
bool hostname_is_ipv6(std::string_view s) {
  if (s.size() < 2) return false;
  return s[0] == '[' || ((s[0] == '{' || s[0] == '\\') && s[1] == '[');
}

/// Fills the standard's defaults into the components a constructor string named.
Result<UrlComponents> process(PatternInit init, const UrlPatternOptions& options) {
  if (!init.protocol) return fail("a URL pattern needs a protocol");
  if (init.search && init.search->starts_with('?')) init.search->erase(0, 1);
  if (init.hash && init.hash->starts_with('#')) init.hash->erase(0, 1);
  if (options.widen_empty_path_query_fragment) {
    if (!init.pathname || init.pathname->empty() || *init.pathname == "/") init.pathname = "*";
    if (!init.search || init.search->empty()) init.search = "*";
    if (!init.hash || init.hash->empty()) init.hash = "*";
  }
  auto take = [](std::optional<std::string>& v) { return v ? std::move(*v) : std::string("*"); };
  UrlComponents out{take(init.protocol), take(init.username), take(init.password),
                    take(init.hostname), take(init.port),     take(init.pathname),
                    take(init.search),   take(init.hash)};
  // A port equal to the scheme's default is cleared to "", as split_url does for URLs. If
  // default_port gives 443 for "https", port "443" becomes "".
  if (auto port = default_port(out.protocol); port && out.port == std::to_string(*port)) {
    out.port.clear();
  }
  return out;
}

}  // namespace

Result<UrlPattern> UrlPattern::compile(std::string_view constructor_string,
                                       UrlPatternOptions options) {
  auto describe = [&](const std::string& why) {
    return fail("invalid URL pattern \"" + std::string(constructor_string) + "\": " + why);
  };
  auto init = parse_constructor_string(constructor_string);
  if (!init) return describe(init.error());
  auto patterns = process(std::move(*init), options);
  if (!patterns) return describe(patterns.error());

  const PatternOptions plain{};
  // Hostname groups stop at '.'. Path groups stop at '/' and take '/' as their automatic prefix.
  // The other components have neither.
  const PatternOptions host{'.', 0};
  const PatternOptions path{'/', '/'};
  auto compiled = std::make_shared<Compiled>();
  compiled->text = std::string(constructor_string);
  compiled->patterns = *patterns;
  struct Step {
    Component* target;
    const std::string* pattern;
    EncodingCallback encode;
    const PatternOptions* options;
  };
  const UrlComponents& p = compiled->patterns;
  Step steps[] = {
      {&compiled->protocol, &p.protocol, canonicalize_protocol, &plain},
      {&compiled->username, &p.username, canonicalize_username, &plain},
      {&compiled->password, &p.password, canonicalize_password, &plain},
      {&compiled->hostname, &p.hostname,
       hostname_is_ipv6(p.hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname, &host},
      {&compiled->port, &p.port, canonicalize_port, &plain},
  };
  for (const Step& step : steps) {
    auto component = Component::compile(*step.pattern, step.encode, *step.options);
    if (!component) return describe(component.error());
    *step.target = std::move(*component);
  }
  // The pathname options depend on whether the compiled protocol pattern matches any entry of
  // kSpecialSchemes. Otherwise the path is treated as opaque and has no segment delimiter.
  bool special = false;
  for (std::string_view scheme : kSpecialSchemes) {
    special = special || compiled->protocol.matches(scheme);
  }
  auto pathname = special ? Component::compile(p.pathname, canonicalize_pathname, path)
                          : Component::compile(p.pathname, canonicalize_opaque_pathname, plain);
  if (!pathname) return describe(pathname.error());
  compiled->pathname = std::move(*pathname);
  auto search = Component::compile(p.search, canonicalize_search, plain);
  if (!search) return describe(search.error());
  compiled->search = std::move(*search);
  auto hash = Component::compile(p.hash, canonicalize_hash, plain);
  if (!hash) return describe(hash.error());
  compiled->hash = std::move(*hash);
  return UrlPattern(std::move(compiled));
}

// Every component must match; && stops at the first one that does not.
bool UrlPattern::test(const UrlComponents& url) const {
  const Compiled& c = *m_compiled;
  return c.protocol.matches(url.protocol) && c.hostname.matches(url.hostname) &&
         c.port.matches(url.port) && c.pathname.matches(url.pathname) &&
         c.username.matches(url.username) && c.password.matches(url.password) &&
         c.search.matches(url.search) && c.hash.matches(url.hash);
}

bool UrlPattern::test(std::string_view url) const {
  auto components = split_url(url);
  return components && test(*components);
}

const std::string& UrlPattern::text() const { return m_compiled->text; }

const UrlComponents& UrlPattern::component_patterns() const { return m_compiled->patterns; }

}  // namespace lunvor::url
