// pending: replaced when json, url, acl, desktop and sse land. Stand-ins for
// functions whose real definitions live on other branches; each block names
// the branch that replaces it. Nothing here pretends a feature works: missing
// services fail with a message.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "auth/token_manager.h"
#include "pending_shell.h"
#include "platform/gtk/services.h"
#include "platform/json.h"

// ---------------------------------------------------------------------------
// pending: replaced when json lands
namespace lunvor::json {

// Values that fit in int64_t are stored as signed, so Value(uint64_t{5}) holds Int 5. Only values
// above INT64_MAX, such as 2^63, keep the unsigned kind.
Value::Value(uint64_t v) {
  if (v <= static_cast<uint64_t>(INT64_MAX)) m_data = static_cast<int64_t>(v);
  else m_data = v;
}

// Scans from the front and returns the first member with the key. Anything that is not an object
// yields nullptr instead of failing.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& [k, v] : as_object())
    if (k == key) return &v;
  return nullptr;
}

// A null value first becomes an empty object. An existing key is replaced in its current position;
// otherwise the pair is appended. Keys therefore stay unique and keep insertion order.
void Value::set(std::string key, Value value) {
  if (is_null()) m_data = Object{};
  for (auto& [k, v] : as_object())
    if (k == key) {
      v = std::move(value);
      return;
    }
  as_object().emplace_back(std::move(key), std::move(value));
}

namespace {

// Recursive-descent reader over a view. i is the offset of the next unread byte, and depth counts
// the open arrays and objects, checked against kMaxDepth.
struct MiniReader {
  std::string_view s;
  size_t i = 0;
  int depth = 0;

  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  // Messages from this reader give a byte offset rather than a line and column.
  Result<Value> err(const char* what) { return fail(std::string(what) + " at byte " + std::to_string(i)); }

  // Encodes a code point as one to four UTF-8 bytes, chosen by range. For example, 0xE9 is below
  // 0x800 and becomes 0xC3 0xA9.
  static void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) out += char(cp);
    else if (cp < 0x800) { out += char(0xC0 | (cp >> 6)); out += char(0x80 | (cp & 0x3F)); }
    else if (cp < 0x10000) { out += char(0xE0 | (cp >> 12)); out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F)); }
    else { out += char(0xF0 | (cp >> 18)); out += char(0x80 | ((cp >> 12) & 0x3F)); out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F)); }
  }

  // Reads exactly four hex digits in either case, advancing i. Returns false if fewer than four
  // remain or any digit is not hex.
  bool hex4(uint32_t& out) {
    if (i + 4 > s.size()) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= c - '0';
      else if (c >= 'a' && c <= 'f') out |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') out |= c - 'A' + 10;
      else return false;
    }
    return true;
  }

  Result<Value> string() {
    std::string out;
    ++i;
    while (i < s.size()) {
      char c = s[i++];
      if (c == '"') return Value(std::move(out));
      if (static_cast<unsigned char>(c) < 0x20) return err("control character in string");
      if (c != '\\') { out += c; continue; }
      if (i >= s.size()) break;
      char e = s[i++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return err("invalid escape");
          if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') {
            i += 2;
            uint32_t lo;
            if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return err("invalid escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          put_utf8(out, cp);
          break;
        }
        default: return err("invalid escape");
      }
    }
    return err("EOF while parsing a string");
  }

  // Collects a run of digits, signs, dots and exponent letters. It then tries int64_t, then
  // uint64_t, then double, and each attempt must consume the whole run. For example,
  // 18446744073709551615 overflows int64_t and becomes UInt, while 1.5 goes straight to double.
  Result<Value> number() {
    size_t start = i;
    bool is_float = false;
    if (s[i] == '-') ++i;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.' ||
                            s[i] == 'e' || s[i] == 'E' || s[i] == '+' || s[i] == '-')) {
      if (s[i] == '.' || s[i] == 'e' || s[i] == 'E') is_float = true;
      ++i;
    }
    std::string text(s.substr(start, i - start));
    if (!is_float) {
      int64_t v;
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec == std::errc() && p == text.data() + text.size()) return Value(v);
      uint64_t u;
      auto [p2, ec2] = std::from_chars(text.data(), text.data() + text.size(), u);
      if (ec2 == std::errc() && p2 == text.data() + text.size()) return Value(u);
    }
    double d;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec != std::errc() || p != text.data() + text.size()) return err("invalid number");
    return Value(d);
  }

  // Dispatches on the first non-whitespace byte. depth rises on entry to an array or object and
  // falls only when that container closes successfully.
  Result<Value> value() {
    ws();
    if (i >= s.size()) return err("EOF while parsing a value");
    char c = s[i];
    if (c == '"') return string();
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) return number();
    if (s.substr(i, 4) == "null") { i += 4; return Value(); }
    if (s.substr(i, 4) == "true") { i += 4; return Value(true); }
    if (s.substr(i, 5) == "false") { i += 5; return Value(false); }
    if (c != '[' && c != '{') return err("expected value");
    // Nesting beyond kMaxDepth fails before anything inside the container is read.
    if (++depth > kMaxDepth) return err("recursion limit exceeded");
    ++i;
    if (c == '[') {
      Array a;
      ws();
      if (i < s.size() && s[i] == ']') { ++i; --depth; return Value(std::move(a)); }
      for (;;) {
        auto v = value();
        if (!v) return v;
        a.push_back(std::move(*v));
        ws();
        if (i < s.size() && s[i] == ',') { ++i; continue; }
        if (i < s.size() && s[i] == ']') { ++i; --depth; return Value(std::move(a)); }
        return err("expected `,` or `]`");
      }
    }
    Value o = Object{};
    ws();
    if (i < s.size() && s[i] == '}') { ++i; --depth; return o; }
    for (;;) {
      ws();
      if (i >= s.size() || s[i] != '"') return err("key must be a string");
      auto k = string();
      if (!k) return k;
      ws();
      if (i >= s.size() || s[i] != ':') return err("expected `:`");
      ++i;
      auto v = value();
      if (!v) return v;
      // Members go through Value::set, so a repeated key keeps its first position but takes the
      // last value.
      o.set(k->as_string(), std::move(*v));
      ws();
      if (i < s.size() && s[i] == ',') { ++i; continue; }
      if (i < s.size() && s[i] == '}') { ++i; --depth; return o; }
      return err("expected `,` or `}`");
    }
  }
};

// Writes compact text with no whitespace. Objects keep their member order.
void write_to(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "null"; break;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Value::Kind::Int: out += std::to_string(v.as_int()); break;
    case Value::Kind::UInt: out += std::to_string(v.as_uint()); break;
    case Value::Kind::Double: {
      // Infinities and NaN have no JSON form, so they are written as null.
      if (!std::isfinite(v.as_double())) { out += "null"; break; }
      char buf[64];
      // to_chars without a format gives the shortest text that reads back as the same double.
      auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v.as_double());
      out.append(buf, p);
      break;
    }
    case Value::Kind::String: append_quoted(out, v.as_string()); break;
    case Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) out += ',';
        first = false;
        write_to(out, e);
      }
      out += ']';
      break;
    }
    case Value::Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.as_object()) {
        if (!first) out += ',';
        first = false;
        append_quoted(out, k);
        out += ':';
        write_to(out, e);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

// The text must hold exactly one value, with optional whitespace around it.
Result<Value> parse(std::string_view text) {
  MiniReader r{text};
  auto v = r.value();
  if (!v) return v;
  r.ws();
  if (r.i != text.size()) return r.err("trailing characters");
  return v;
}

std::string write(const Value& value) {
  std::string out;
  write_to(out, value);
  return out;
}

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Produces the phrase used in type-mismatch messages. Doubles and strings are rendered through
// write, so a string appears quoted and escaped.
std::string describe(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return std::string("boolean `") + (value.as_bool() ? "true" : "false") + "`";
    case Value::Kind::Int: return "integer `" + std::to_string(value.as_int()) + "`";
    case Value::Kind::UInt: return "integer `" + std::to_string(value.as_uint()) + "`";
    case Value::Kind::Double: return "floating point `" + write(value) + "`";
    case Value::Kind::String: return "string " + write(value);
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "value";
}

// For example, a found integer 3 with expected "a string" gives "invalid type: integer `3`,
// expected a string".
std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

}  // namespace lunvor::json

// ---------------------------------------------------------------------------
// pending: replaced when acl lands
namespace lunvor::config {
// Returns empty rules, and admit accepts every bridge call.
Result<AccessRules> resolve_access_rules() { return AccessRules{}; }
Result<void> AccessControl::admit(const platform::BridgeCall&) const { return {}; }
}  // namespace lunvor::config

// ---------------------------------------------------------------------------
// pending: replaced when desktop lands
namespace lunvor {

// Handles only set_server_origin. Returning false tells the caller the command was not handled
// here. Returning true means the responder has been answered.
bool dispatch_bridge_command(const platform::BridgeCall& call, platform::AppHandle&,
                             AppState& state, platform::Responder& responder) {
  // Only what the shell's own end-to-end tests need to reach a server page:
  // the origin is taken as given and the call answered with null.
  if (call.command != "set_server_origin") return false;
  // A missing or non-string origin rejects the call but still returns true, because the command
  // was recognised.
  const json::Value* origin = call.args.find("origin");
  if (!origin || !origin->is_string()) {
    responder.reject("invalid args `origin` for command `set_server_origin`");
    return true;
  }
  // Stores the origin under the lock, sends it to the stream target channel with no second
  // component, then resolves with null.
  state.server_origin.with_lock([&](std::string& text) { text = origin->as_string(); });
  state.stream_target_sender.send({origin->as_string(), std::nullopt});
  responder.resolve(nullptr);
  return true;
}

// These handlers do nothing, and the tray builder reports success without building a tray.
void on_notification_action(platform::AppHandle&) {}
Result<void> build_system_tray(std::shared_ptr<platform::AppHandle>, AppState&) { return {}; }
void on_main_window_event(platform::Window&, platform::WindowEvent&) {}
void on_second_instance(platform::AppHandle&, const std::vector<std::string>&, const std::string&) {}

}  // namespace lunvor

namespace lunvor::platform {

namespace {
// Showing a notification always fails. Both the permission query and the permission request report
// Denied. An action callback is accepted but not stored.
class MissingNotifications : public Notifications {
 public:
  Result<void> show(const std::string&, const std::string&) override {
    return fail("desktop notifications are not available");
  }
  Permission permission_state() override { return Permission::Denied; }
  Permission request_permission() override { return Permission::Denied; }
  Result<void> on_action(std::function<void()>) override { return {}; }
};
class MissingOpener : public LinkOpener {
 public:
  // Opening any URL fails with a message.
  Result<void> open_url(const std::string&) override { return fail("no link opener"); }
};
}  // namespace

// Always reports this process as the first instance and never calls on_handover.
Result<bool> pending_single_instance(std::string_view,
                                     std::function<void(std::vector<std::string>, std::string)>) {
  return true;  // no guard yet: every launch starts
}

std::unique_ptr<Notifications> make_notifications(std::string) {
  return std::make_unique<MissingNotifications>();
}
std::unique_ptr<LinkOpener> make_link_opener() { return std::make_unique<MissingOpener>(); }
// Reports success with an empty pointer, so no tray handle exists.
Result<std::shared_ptr<void>> build_gtk_tray(TraySpec, std::function<void(const std::string&)>) {
  return std::shared_ptr<void>();
}

}  // namespace lunvor::platform

// ---------------------------------------------------------------------------
// pending: replaced when sse lands
namespace lunvor::sse_daemon {
// The static optional holds the receiver from the latest call. A later call replaces it and drops
// the previous receiver.
void start_sse_daemon(std::shared_ptr<platform::AppHandle>, StreamTargetReceiver receiver) {
  // Keeps the receiver alive, as the real task does for the life of the process.
  static std::optional<StreamTargetReceiver> kept;
  kept.emplace(std::move(receiver));
}
}  // namespace lunvor::sse_daemon

// ---------------------------------------------------------------------------
// pending: replaced when url lands
namespace lunvor {

// Loading yields no tokens, and storing always fails.
std::optional<AuthTokens> TokenManager::load_tokens_from_keychain(std::string_view) {
  return std::nullopt;
}
Result<void> TokenManager::store_tokens_in_keychain(const AuthTokens&) {
  return fail("token store not available");
}

namespace {
// Both read and write fail with the same message.
class MissingSecretStore : public platform::CredentialStore {
 public:
  Result<std::string> read(std::string_view, std::string_view) override {
    return fail("credential store not available");
  }
  Result<void> write(std::string_view, std::string_view, std::string_view) override {
    return fail("credential store not available");
  }
};
}  // namespace

// Each call returns a new store of this kind.
std::unique_ptr<platform::CredentialStore> make_secret_store() {
  return std::make_unique<MissingSecretStore>();
}

}  // namespace lunvor
