// Splits a URL pattern's constructor string ("https://*.example.com:*/a/*")
// into its components. Works on tokens, so pattern syntax such as `:name`
// groups and `{...}` groups is never mistaken for a URL separator.

#include "url/pattern/syntax.h"
#include "url/url.h"

namespace lunvor::url::pattern_detail {
namespace {

// Walks the token list of a constructor string with a state machine that has one state per URL
// component, plus Init, Authority and Done. run() passes each token outside a `{...}` group to
// step(). On a separator, step() either moves to the next component or rewinds to the component's
// first token and rescans it under a better state; moving goes through change_state, which stores
// the text since m_component_start into the matching PatternInit field. m_token_index,
// m_component_start and m_token_increment are shared by these methods. Components are cut from
// m_input by byte offset, so it must be the text that was tokenized.
enum class State {
  Init,
  Protocol,
  Authority,
  Username,
  Password,
  Hostname,
  Port,
  Pathname,
  Search,
  Hash,
  Done
};

class ConstructorParser {
 public:
  ConstructorParser(std::string_view input, std::vector<Token> tokens)
      : m_input(input), m_tokens(std::move(tokens)) {
    // Token indexes count code points; keep the byte offset of each one.
    size_t pos = 0;
    while (pos < input.size()) {
      m_offsets.push_back(pos);
      unsigned char c = static_cast<unsigned char>(input[pos]);
      // Each code point's length comes from its lead byte alone: below 0x80 one byte, below 0xE0
      // two, below 0xF0 three, otherwise four. This is enough because tokenize has already
      // rejected invalid UTF-8. For "aé" the offsets are 0, 1, 3.
      pos += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    }
    // The extra entry maps the End token, whose index equals the code point count, to
    // input.size().
    m_offsets.push_back(input.size());
  }

  // Components the scan never reaches stay absent. The only failure comes from compiling the
  // protocol text inside step().
  Result<PatternInit> run() {
    while (m_token_index < m_tokens.size()) {
      // This is reset every round. change_state and rewind set it to 0 when they have already
      // placed m_token_index on the token to handle next.
      m_token_increment = 1;
      if (m_tokens[m_token_index].type == TokenType::End) {
        // No protocol separator was found, so the text is rescanned from the start as a relative
        // pattern. Its first token chooses hash, search or path: "/a?b" becomes pathname "/a" and
        // search "b".
        if (m_state == State::Init) {
          rewind();
          if (is_hash_prefix())
            change_state(State::Hash, 1);
          else if (is_search_prefix())
            change_state(State::Search, 1);
          else
            change_state(State::Pathname, 0);
          m_token_index += m_token_increment;
          continue;
        }
        if (m_state == State::Authority) {
          rewind_and_set_state(State::Hostname);
          m_token_index += m_token_increment;
          continue;
        }
        // Storing the current component on Done is what records the last component. Done also
        // skips the default fills in change_state, so any later components stay absent.
        change_state(State::Done, 0);
        break;
      }
      // Inside `{...}` nothing counts as a separator. The Close token that ends a group still
      // reaches step(), where it never matches a separator.
      if (m_tokens[m_token_index].type == TokenType::Open) {
        ++m_group_depth;
        m_token_index += m_token_increment;
        continue;
      }
      if (m_group_depth > 0) {
        if (m_tokens[m_token_index].type == TokenType::Close) {
          --m_group_depth;
        } else {
          m_token_index += m_token_increment;
          continue;
        }
      }
      if (auto r = step(); !r) return fail(r.error());
      m_token_index += m_token_increment;
    }
    if (m_result.hostname && !m_result.port) m_result.port = "";
    return std::move(m_result);
  }

 private:
  Result<void> step() {
    switch (m_state) {
      case State::Init:
        // The first literal ':' shows that the text so far is a protocol. It is rescanned from the
        // start in Protocol so that change_state can store it.
        if (is_non_special(m_token_index, ":")) rewind_and_set_state(State::Protocol);
        break;
      case State::Protocol:
        if (is_non_special(m_token_index, ":")) {
          if (auto r = compute_special_scheme_flag(); !r) return r;
          State next = State::Pathname;
          int skip = 1;
          // "//" after the ':' opens an authority and is skipped together with it (skip 3). A
          // special scheme gets an authority state even without the slashes.
          if (is_non_special(m_token_index + 1, "/") && is_non_special(m_token_index + 2, "/")) {
            next = State::Authority;
            skip = 3;
          } else if (m_special_scheme) {
            next = State::Authority;
          }
          change_state(next, skip);
        }
        break;
      case State::Authority:
        // An '@' means userinfo is present, so the authority is rescanned as the username.
        // Otherwise the first '/', '?' or '#' ends an authority without userinfo, which is
        // rescanned as the hostname.
        if (is_non_special(m_token_index, "@"))
          rewind_and_set_state(State::Username);
        else if (is_non_special(m_token_index, "/") || is_search_prefix() || is_hash_prefix())
          rewind_and_set_state(State::Hostname);
        break;
      case State::Username:
        if (is_non_special(m_token_index, ":"))
          change_state(State::Password, 1);
        else if (is_non_special(m_token_index, "@"))
          change_state(State::Hostname, 1);
        break;
      case State::Password:
        if (is_non_special(m_token_index, "@")) change_state(State::Hostname, 1);
        break;
      case State::Hostname:
        // Bracket depth keeps the ':' characters inside "[::1]" from starting the port. A '/' is
        // not skipped, because it belongs to the pathname.
        if (is_non_special(m_token_index, "["))
          ++m_ipv6_depth;
        else if (is_non_special(m_token_index, "]"))
          --m_ipv6_depth;
        else if (is_non_special(m_token_index, ":") && m_ipv6_depth == 0)
          change_state(State::Port, 1);
        else if (is_non_special(m_token_index, "/"))
          change_state(State::Pathname, 0);
        else if (is_search_prefix())
          change_state(State::Search, 1);
        else if (is_hash_prefix())
          change_state(State::Hash, 1);
        break;
      case State::Port:
        if (is_non_special(m_token_index, "/"))
          change_state(State::Pathname, 0);
        else if (is_search_prefix())
          change_state(State::Search, 1);
        else if (is_hash_prefix())
          change_state(State::Hash, 1);
        break;
      case State::Pathname:
        if (is_search_prefix())
          change_state(State::Search, 1);
        else if (is_hash_prefix())
          change_state(State::Hash, 1);
        break;
      case State::Search:
        if (is_hash_prefix()) change_state(State::Hash, 1);
        break;
      case State::Hash:
      case State::Done:
        break;
    }
    return {};
  }

  // Init, Authority and Done map to no field, so leaving them stores nothing.
  std::optional<std::string>* slot(State state) {
    switch (state) {
      case State::Protocol:
        return &m_result.protocol;
      case State::Username:
        return &m_result.username;
      case State::Password:
        return &m_result.password;
      case State::Hostname:
        return &m_result.hostname;
      case State::Port:
        return &m_result.port;
      case State::Pathname:
        return &m_result.pathname;
      case State::Search:
        return &m_result.search;
      case State::Hash:
        return &m_result.hash;
      default:
        return nullptr;
    }
  }

  static bool in(State s, std::initializer_list<State> set) {
    for (State x : set) {
      if (s == x) return true;
    }
    return false;
  }

  void change_state(State next, int skip) {
    if (auto* target = slot(m_state)) *target = component_string();
    if (m_state != State::Init && next != State::Done) {
      using enum State;
      // Reaching a port, path, search or hash directly from the scheme or userinfo means no host
      // was written, so the hostname becomes "".
      if (in(m_state, {Protocol, Authority, Username, Password}) &&
          in(next, {Port, Pathname, Search, Hash}) && !m_result.hostname) {
        m_result.hostname = "";
      }
      if (in(m_state, {Protocol, Authority, Username, Password, Hostname, Port}) &&
          in(next, {Search, Hash}) && !m_result.pathname) {
        m_result.pathname = m_special_scheme ? "/" : "";
      }
      if (in(m_state, {Protocol, Authority, Username, Password, Hostname, Port, Pathname}) &&
          next == Hash && !m_result.search) {
        m_result.search = "";
      }
    }
    m_state = next;
    // The skipped separator is left out of the new component, which starts at the token after it.
    m_token_index += static_cast<size_t>(skip);
    m_component_start = m_token_index;
    m_token_increment = 0;
  }

  void rewind() {
    m_token_index = m_component_start;
    m_token_increment = 0;
  }
  void rewind_and_set_state(State state) {
    rewind();
    m_state = state;
  }

  // An index past the end resolves to the final End token, so lookahead such as m_token_index + 2
  // can run off the list.
  const Token& safe_token(size_t index) const {
    return index < m_tokens.size() ? m_tokens[index] : m_tokens.back();
  }

  bool is_non_special(size_t index, std::string_view value) const {
    const Token& token = safe_token(index);
    if (token.value != value) return false;
    return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
           token.type == TokenType::InvalidChar;
  }

  bool is_hash_prefix() const { return is_non_special(m_token_index, "#"); }

  // A '?' is usually tokenized as a modifier. It counts as the search separator unless it follows
  // a token it could modify: "/a?b" starts a search, while ":id?" keeps '?' as the optional
  // modifier of id.
  bool is_search_prefix() const {
    if (is_non_special(m_token_index, "?")) return true;
    if (m_tokens[m_token_index].value != "?") return false;
    if (m_token_index == 0) return true;
    TokenType previous = safe_token(m_token_index - 1).type;
    return previous != TokenType::Name && previous != TokenType::Regexp &&
           previous != TokenType::Close && previous != TokenType::Asterisk;
  }

  // The text runs from the component's first token up to, but not including, the current token.
  // Token code point indexes become byte offsets through m_offsets.
  std::string component_string() const {
    size_t start = m_offsets[safe_token(m_component_start).index];
    size_t end = m_offsets[m_tokens[m_token_index].index];
    return std::string(m_input.substr(start, end - start));
  }

  // The protocol text is compiled as a pattern, so a wildcard protocol such as "http*" sets the
  // flag whenever it matches any entry of kSpecialSchemes.
  Result<void> compute_special_scheme_flag() {
    auto protocol = Component::compile(component_string(), canonicalize_protocol, PatternOptions{});
    if (!protocol) return fail(protocol.error());
    for (std::string_view scheme : kSpecialSchemes) {
      if (protocol->matches(scheme)) {
        m_special_scheme = true;
        break;
      }
    }
    return {};
  }

  std::string_view m_input;
  std::vector<Token> m_tokens;
  std::vector<size_t> m_offsets;
  PatternInit m_result;
  size_t m_component_start = 0;
  size_t m_token_index = 0;
  size_t m_token_increment = 1;
  // Nesting depth of `{...}` groups; separators are ignored while it is above zero.
  int m_group_depth = 0;
  int m_ipv6_depth = 0;
  bool m_special_scheme = false;
  State m_state = State::Init;
};

}  // namespace

Result<PatternInit> parse_constructor_string(std::string_view input) {
  auto tokens = tokenize(input, TokenizePolicy::Lenient);
  if (!tokens) return fail(tokens.error());
  return ConstructorParser(input, std::move(*tokens)).run();
}

}  // namespace lunvor::url::pattern_detail
