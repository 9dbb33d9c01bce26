// The basic URL parser's state machine, run without a base URL and without a
// state override, and the URL serialiser.

#include "url/url.h"

#include "base/text.h"
#include "url/host.h"

namespace lunvor::url {
namespace {

using detail::append_percent_encoded;
using detail::EncodeSet;

// Lies above U+10FFFF, so no code point equals it; it is returned past either end of the input.
constexpr char32_t kEof = 0xFFFFFFFF;
constexpr uint64_t kMaxInput = uint64_t{1} << 32;

// Setting bit 0x20 maps 'A'-'Z' onto 'a'-'z'; no other code point lands there, e.g. '[' becomes
// '{'.
bool is_ascii_alpha(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

// Percent-encoded dots count in either case: "%2E" and ".%2e" are dots too.
bool is_single_dot(std::string_view s) { return s == "." || text::ascii_iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || text::ascii_iequals(s, ".%2e") || text::ascii_iequals(s, "%2e.") ||
         text::ascii_iequals(s, "%2e%2e");
}

/// Drops tabs and newlines everywhere and C0 controls or spaces at both ends,
/// and decodes UTF-8 into code points.
std::u32string prepare_input(std::string_view input) {
  std::u32string out;
  out.reserve(input.size());
  for (size_t pos = 0; pos < input.size();) {
    char32_t c = text::decode_utf8(input, pos);
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  // Trimming follows tab and newline removal; every code point up to 0x20, C0 controls and space,
  // is cut from both ends.
  size_t begin = 0, end = out.size();
  while (begin < end && out[begin] <= 0x20) ++begin;
  while (end > begin && out[end - 1] <= 0x20) --end;
  return out.substr(begin, end - begin);
}

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// States step back with --m_p so the next state re-reads the same code point after run() advances;
// m_p is signed because this can reach -1.
class Parser {
 public:
  explicit Parser(std::u32string input) : m_in(std::move(input)) {}

  Result<Url> run() {
    const auto size = static_cast<ptrdiff_t>(m_in.size());
    for (;;) {
      char32_t c = m_p >= 0 && m_p < size ? m_in[m_p] : kEof;
      if (auto step = dispatch(c); !step) return fail(std::move(step.error()));
      // Stops only after kEof was dispatched with no step back; a step back at the end, as in
      // port(), hands kEof to the next state too.
      if (m_p >= size) break;
      ++m_p;
    }
    return std::move(m_url);
  }

 private:
  /// The code point `offset` places after the pointer, or kEof.
  char32_t peek(ptrdiff_t offset) const {
    ptrdiff_t i = m_p + offset;
    return i >= 0 && i < static_cast<ptrdiff_t>(m_in.size()) ? m_in[i] : kEof;
  }
  bool special() const { return m_special; }
  /// True for the characters that end an authority, host or port.
  bool ends_authority(char32_t c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (m_special && c == '\\');
  }

  Result<void> dispatch(char32_t c) {
    switch (m_state) {
      case State::SchemeStart:
        return scheme_start(c);
      case State::Scheme:
        return scheme(c);
      case State::SpecialAuthoritySlashes:
        if (c == '/' && peek(1) == '/') {
          ++m_p;
        } else {
          --m_p;
        }
        m_state = State::SpecialAuthorityIgnoreSlashes;
        return {};
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          m_state = State::Authority;
          --m_p;
        }
        return {};
      case State::PathOrAuthority:
        // scheme() consumed the first '/', so a second one means an authority; otherwise "a:/b"
        // gets path {"b"}.
        if (c == '/') {
          m_state = State::Authority;
        } else {
          m_state = State::Path;
          --m_p;
        }
        return {};
      case State::Authority:
        return authority(c);
      case State::Host:
        return host(c);
      case State::Port:
        return port(c);
      case State::File:
        return file(c);
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          m_state = State::FileHost;
        } else {
          m_state = State::Path;
          --m_p;
        }
        return {};
      case State::FileHost:
        return file_host(c);
      case State::PathStart:
        return path_start(c);
      case State::Path:
        return path(c);
      case State::OpaquePath:
        return opaque_path(c);
      case State::Query:
        return query(c);
      case State::Fragment:
        if (c != kEof) append_percent_encoded(*m_url.fragment, c, EncodeSet::Fragment);
        return {};
    }
    return {};
  }

  Result<void> scheme_start(char32_t c) {
    if (!is_ascii_alpha(c)) return fail("relative URL without a base");
    m_scheme += static_cast<char>(c | 0x20);
    m_state = State::Scheme;
    return {};
  }

  Result<void> scheme(char32_t c) {
    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
      m_scheme += static_cast<char>(is_ascii_alpha(c) ? (c | 0x20) : c);
      return {};
    }
    // Without a base, a text whose scheme does not end in a colon is refused.
    if (c != ':') return fail("relative URL without a base");
    m_url.scheme = m_scheme;
    m_special = is_special_scheme(m_url.scheme);
    // After the colon, "file" goes to File whatever follows, other special schemes to the slashes,
    // "x:/" to PathOrAuthority with its slash consumed, and the rest, such as "mailto:a@b", to an
    // opaque path.
    if (m_url.scheme == "file") {
      m_state = State::File;
    } else if (m_special) {
      m_state = State::SpecialAuthoritySlashes;
    } else if (peek(1) == '/') {
      m_state = State::PathOrAuthority;
      ++m_p;
    } else {
      m_url.opaque_path = true;
      // opaque_path() appends to path[0], so exactly one empty segment must exist first.
      m_url.path.assign(1, std::string());
      m_state = State::OpaquePath;
    }
    return {};
  }

  Result<void> authority(char32_t c) {
    if (c == '@') {
      if (m_at_sign_seen) m_buffer.insert(0, U"%40");
      m_at_sign_seen = true;
      for (char32_t cp : m_buffer) {
        // Only the first ':' across all pieces splits username from password.
        if (cp == ':' && !m_password_token_seen) {
          m_password_token_seen = true;
          continue;
        }
        append_percent_encoded(m_password_token_seen ? m_url.password : m_url.username, cp,
                               EncodeSet::Userinfo);
      }
      m_buffer.clear();
    } else if (ends_authority(c)) {
      if (m_at_sign_seen && m_buffer.empty()) return fail("empty host");
      m_p -= static_cast<ptrdiff_t>(m_buffer.size()) + 1;
      m_buffer.clear();
      m_state = State::Host;
    } else {
      m_buffer += c;
    }
    return {};
  }

  Result<void> set_host(std::u32string_view text) {
    // On a parse_host error the record's host stays untouched and the parse ends.
    detail::Host parsed = LUNVOR_TRY(detail::parse_host(text, !m_special));
    m_url.host = std::move(parsed.text);
    m_url.host_kind = parsed.kind;
    return {};
  }

  Result<void> host(char32_t c) {
    // A ':' inside brackets belongs to an IPv6 address, as in "[::1]:8080".
    if (c == ':' && !m_inside_brackets) {
      if (m_buffer.empty()) return fail("empty host");
      LUNVOR_TRY(set_host(m_buffer));
      m_buffer.clear();
      m_state = State::Port;
    } else if (ends_authority(c)) {
      --m_p;
      // Only special schemes refuse an empty host here; for others the empty text goes to
      // set_host.
      if (m_special && m_buffer.empty()) return fail("empty host");
      LUNVOR_TRY(set_host(m_buffer));
      m_buffer.clear();
      m_state = State::PathStart;
    } else {
      if (c == '[') m_inside_brackets = true;
      if (c == ']') m_inside_brackets = false;
      m_buffer += c;
    }
    return {};
  }

  Result<void> port(char32_t c) {
    if (is_ascii_digit(c)) {
      m_buffer += c;
      return {};
    }
    if (!ends_authority(c)) return fail("invalid port number");
    if (!m_buffer.empty()) {
      uint32_t value = 0;
      for (char32_t digit : m_buffer) {
        // Checking after each digit keeps value at most 655359; leading zeros pass, so "0080" is
        // 80.
        value = value * 10 + (digit - '0');
        if (value > 65535) return fail("invalid port number");
      }
      auto port = static_cast<uint16_t>(value);
      if (default_port(m_url.scheme) == port) {
        m_url.port.reset();
      } else {
        m_url.port = port;
      }
      m_buffer.clear();
    }
    m_state = State::PathStart;
    --m_p;
    return {};
  }

  Result<void> file(char32_t c) {
    // Entered once, right after "file:"; the host starts empty and "file:x" re-reads x in Path.
    m_url.scheme = "file";
    m_url.host = "";
    m_url.host_kind = HostKind::Empty;
    m_state = c == '/' || c == '\\' ? State::FileSlash : State::Path;
    if (m_state == State::Path) --m_p;
    return {};
  }

  Result<void> file_host(char32_t c) {
    if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
      m_buffer += c;
      return {};
    }
    --m_p;
    if (m_buffer.size() == 2 && is_ascii_alpha(m_buffer[0]) &&
        (m_buffer[1] == ':' || m_buffer[1] == '|')) {
      // A Windows drive letter is no host: it stays as the first path segment.
      m_path_buffer = {static_cast<char>(m_buffer[0]), static_cast<char>(m_buffer[1])};
      m_buffer.clear();
      m_state = State::Path;
      return {};
    }
    if (m_buffer.empty()) {
      m_url.host = "";
      m_url.host_kind = HostKind::Empty;
    } else {
      LUNVOR_TRY(set_host(m_buffer));
      // A host stored as "localhost" becomes the empty host.
      if (m_url.host == "localhost") {
        m_url.host = "";
        m_url.host_kind = HostKind::Empty;
      }
      m_buffer.clear();
    }
    m_state = State::PathStart;
    return {};
  }

  Result<void> path_start(char32_t c) {
    if (m_special) {
      m_state = State::Path;
      if (c != '/' && c != '\\') --m_p;
    } else if (c == '?') {
      m_url.query = "";
      m_state = State::Query;
    } else if (c == '#') {
      m_url.fragment = "";
      m_state = State::Fragment;
    } else if (c != kEof) {
      m_state = State::Path;
      if (c != '/') --m_p;
    }
    return {};
  }

  void shorten_path() {
    auto& path = m_url.path;
    if (m_url.scheme == "file" && path.size() == 1 && path[0].size() == 2 &&
        is_windows_drive_letter(path[0]) && path[0][1] == ':') {
      return;
    }
    if (!path.empty()) path.pop_back();
  }

  Result<void> path(char32_t c) {
    bool slash = c == '/' || (m_special && c == '\\');
    if (!(c == kEof || slash || c == '?' || c == '#')) {
      append_percent_encoded(m_path_buffer, c, EncodeSet::Path);
      return {};
    }
    if (is_double_dot(m_path_buffer)) {
      shorten_path();
      if (!slash) m_url.path.emplace_back();
    } else if (is_single_dot(m_path_buffer)) {
      if (!slash) m_url.path.emplace_back();
    } else {
      // A first file segment written "C|" is stored as "C:".
      if (m_url.scheme == "file" && m_url.path.empty() && is_windows_drive_letter(m_path_buffer)) {
        m_path_buffer[1] = ':';
      }
      m_url.path.push_back(m_path_buffer);
    }
    m_path_buffer.clear();
    if (c == '?') {
      m_url.query = "";
      m_state = State::Query;
    } else if (c == '#') {
      m_url.fragment = "";
      m_state = State::Fragment;
    }
    return {};
  }

  Result<void> opaque_path(char32_t c) {
    std::string& path = m_url.path[0];
    if (c == '?') {
      m_url.query = "";
      m_state = State::Query;
    } else if (c == '#') {
      m_url.fragment = "";
      m_state = State::Fragment;
    } else if (c == ' ') {
      // Only a space right before '?' or '#' becomes %20: "a:b c" keeps it, while "a:b ?q" gives
      // path "b%20".
      path += peek(1) == '?' || peek(1) == '#' ? "%20" : " ";
    } else if (c != kEof) {
      append_percent_encoded(path, c, EncodeSet::C0Control);
    }
    return {};
  }

  Result<void> query(char32_t c) {
    // UTF-8 encoding is stateless, so the buffer can be encoded code point by
    // code point as it arrives.
    if (c == '#') {
      m_url.fragment = "";
      m_state = State::Fragment;
    } else if (c != kEof) {
      append_percent_encoded(*m_url.query, c,
                             m_special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    }
    return {};
  }

  std::u32string m_in;
  ptrdiff_t m_p = 0;
  State m_state = State::SchemeStart;
  Url m_url;
  std::string m_scheme;
  bool m_special = false;
  std::u32string m_buffer;    // authority and host text, as code points
  std::string m_path_buffer;  // the current path segment, already encoded
  bool m_at_sign_seen = false;
  bool m_inside_brackets = false;
  bool m_password_token_seen = false;
};

}  // namespace

Result<Url> parse_url(std::string_view input) {
  // Checked on the byte count, before decoding.
  if (input.size() >= kMaxInput) return fail("URLs more than 4 GB are not supported");
  // The first failing state ends the parse with its error.
  return Parser(prepare_input(input)).run();
}

}  // namespace lunvor::url
