// pending: replaced when json, url, gamecenter and launcher land.
// Small temporary definitions so the bridge builds and its tests run before
// those modules are on main. Each block names the helper that replaces it.

#include <cstdio>
#include <limits>

#include "auth/auth_tokens.h"
#include "auth/token_manager.h"
#include "pending_desktop.h"
#include "platform/json.h"
#include "platform/text.h"

// pending: replaced when json lands
namespace lunvor::json {

Value::Value(uint64_t v) {
  if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    m_data = static_cast<int64_t>(v);
  } else {
    m_data = v;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& [k, v] : as_object()) {
    if (k == key) return &v;
  }
  return nullptr;
}

void Value::set(std::string key, Value value) {
  if (is_null()) m_data = Object{};
  for (auto& [k, v] : as_object()) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  as_object().emplace_back(std::move(key), std::move(value));
}

void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

namespace {
void write_to(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "null"; break;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Value::Kind::Int: out += std::to_string(v.as_int()); break;
    case Value::Kind::UInt: out += std::to_string(v.as_uint()); break;
    case Value::Kind::Double: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.17g", v.as_double());
      out += buf;
      break;
    }
    case Value::Kind::String: append_quoted(out, v.as_string()); break;
    case Value::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_to(out, e);
      }
      out.push_back(']');
      break;
    }
    case Value::Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        append_quoted(out, k);
        out.push_back(':');
        write_to(out, e);
      }
      out.push_back('}');
      break;
    }
  }
}

// A small reader, enough for the texts that write() produces.
struct MiniReader {
  std::string_view s;
  size_t i = 0;
  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  Result<Value> value() {
    ws();
    if (i >= s.size()) return fail("EOF while parsing a value");
    char c = s[i];
    if (c == '{') {
      ++i;
      Value obj = Object{};
      ws();
      if (i < s.size() && s[i] == '}') return ++i, obj;
      for (;;) {
        ws();
        auto key = string();
        if (!key) return fail(key.error());
        ws();
        if (i >= s.size() || s[i++] != ':') return fail("expected `:`");
        auto v = value();
        if (!v) return v;
        obj.set(*key, std::move(*v));
        ws();
        if (i < s.size() && s[i] == ',') { ++i; continue; }
        if (i < s.size() && s[i] == '}') return ++i, obj;
        return fail("expected `,` or `}`");
      }
    }
    if (c == '[') {
      ++i;
      Array arr;
      ws();
      if (i < s.size() && s[i] == ']') return ++i, Value(std::move(arr));
      for (;;) {
        auto v = value();
        if (!v) return v;
        arr.push_back(std::move(*v));
        ws();
        if (i < s.size() && s[i] == ',') { ++i; continue; }
        if (i < s.size() && s[i] == ']') return ++i, Value(std::move(arr));
        return fail("expected `,` or `]`");
      }
    }
    if (c == '"') {
      auto str = string();
      if (!str) return fail(str.error());
      return Value(std::move(*str));
    }
    if (s.substr(i, 4) == "true") return i += 4, Value(true);
    if (s.substr(i, 5) == "false") return i += 5, Value(false);
    if (s.substr(i, 4) == "null") return i += 4, Value(nullptr);
    size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    bool is_double = false;
    while (i < s.size() && (isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.' ||
                            s[i] == 'e' || s[i] == 'E' || s[i] == '+' || s[i] == '-')) {
      if (!isdigit(static_cast<unsigned char>(s[i]))) is_double = true;
      ++i;
    }
    if (start == i) return fail("expected value");
    std::string num(s.substr(start, i - start));
    if (is_double) return Value(std::stod(num));
    return Value(static_cast<int64_t>(std::stoll(num)));
  }
  Result<std::string> string() {
    if (i >= s.size() || s[i] != '"') return fail("expected string");
    ++i;
    std::string out;
    while (i < s.size() && s[i] != '"') {
      if (s[i] == '\\' && i + 1 < s.size()) {
        char e = s[++i];
        switch (e) {
          case 'b': out += '\b'; break;
          case 't': out += '\t'; break;
          case 'n': out += '\n'; break;
          case 'f': out += '\f'; break;
          case 'r': out += '\r'; break;
          case 'u': {
            unsigned cp = std::stoul(std::string(s.substr(i + 1, 4)), nullptr, 16);
            i += 4;
            text::append_utf8(out, static_cast<char32_t>(cp));
            break;
          }
          default: out += e;
        }
        ++i;
      } else {
        out += s[i++];
      }
    }
    if (i >= s.size()) return fail("EOF while parsing a string");
    ++i;
    return out;
  }
};
}  // namespace

std::string write(const Value& value) {
  std::string out;
  write_to(out, value);
  return out;
}

Result<Value> parse(std::string_view text) {
  MiniReader reader{text};
  auto v = reader.value();
  if (!v) return v;
  reader.ws();
  if (reader.i != text.size()) return fail("trailing characters");
  return v;
}

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Int: return "integer `" + std::to_string(value.as_int()) + "`";
    case Value::Kind::UInt: return "integer `" + std::to_string(value.as_uint()) + "`";
    case Value::Kind::Double: return "floating point `" + write(value) + "`";
    case Value::Kind::String: {
      std::string out = "string ";
      append_quoted(out, value.as_string());
      return out;
    }
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "";
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

}  // namespace lunvor::json

// pending: replaced when json lands (auth/auth_tokens.cpp)
namespace lunvor {

std::string write_auth_tokens(const AuthTokens& tokens) {
  json::Object obj;
  obj.emplace_back("server_url", tokens.server_url);
  obj.emplace_back("access_token", tokens.access_token);
  obj.emplace_back("refresh_token", tokens.refresh_token);
  obj.emplace_back("expires_at_timestamp", tokens.expires_at_timestamp);
  return json::write(json::Value(std::move(obj)));
}

Result<AuthTokens> auth_tokens_from_value(const json::Value& value) {
  static constexpr const char* kFields[] = {"server_url", "access_token", "refresh_token",
                                            "expires_at_timestamp"};
  std::vector<const json::Value*> fields;
  if (value.is_object()) {
    for (const char* name : kFields) {
      const json::Value* v = value.find(name);
      if (!v) return fail(std::string("missing field `") + name + "`");
      fields.push_back(v);
    }
  } else if (value.is_array()) {
    if (value.as_array().size() != 4) {
      return fail("invalid length " + std::to_string(value.as_array().size()) +
                  ", expected struct AuthTokens with 4 elements");
    }
    for (const auto& v : value.as_array()) fields.push_back(&v);
  } else {
    return fail(json::invalid_type(value, "struct AuthTokens"));
  }
  AuthTokens tokens;
  std::string* texts[] = {&tokens.server_url, &tokens.access_token, &tokens.refresh_token};
  for (int i = 0; i < 3; ++i) {
    if (!fields[i]->is_string()) return fail(json::invalid_type(*fields[i], "a string"));
    *texts[i] = fields[i]->as_string();
  }
  if (fields[3]->kind() != json::Value::Kind::Int) {
    return fail(json::invalid_type(*fields[3], "i64"));
  }
  tokens.expires_at_timestamp = fields[3]->as_int();
  return tokens;
}

Result<AuthTokens> read_auth_tokens(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  return auth_tokens_from_value(*value);
}

}  // namespace lunvor

// pending: replaced when url lands (auth/token_manager.cpp, lib/url_validation.cpp)
namespace lunvor {

Result<void> TokenManager::store_tokens_in_keychain(const AuthTokens& tokens) {
  return m_store.write(kTokenService, tokens.server_url, write_auth_tokens(tokens));
}

std::optional<AuthTokens> TokenManager::load_tokens_from_keychain(std::string_view server_url) {
  for (std::string_view service : {kTokenService, kFallbackTokenService}) {
    auto text = m_store.read(service, server_url);
    if (!text) continue;
    if (auto tokens = read_auth_tokens(*text)) return *tokens;
  }
  return std::nullopt;
}

Result<std::string> validate_http_url(std::string_view input) {
  std::string_view trimmed = text::trim(input);
  size_t colon = trimmed.find(':');
  bool has_scheme = colon != std::string_view::npos && colon > 0 &&
                    isalpha(static_cast<unsigned char>(trimmed[0]));
  if (!has_scheme) return fail("Invalid URL: relative URL without a base");
  std::string scheme = text::ascii_lower(trimmed.substr(0, colon));
  if (scheme != "http" && scheme != "https") return fail("Unsupported URL scheme: " + scheme);
  std::string_view rest = trimmed.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority.substr(0, authority.rfind(':'));
  if (host.empty()) return fail("Invalid URL: empty host");
  if (host.size() < authority.size()) {
    std::string_view port = authority.substr(host.size() + 1);
    if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)) {
      return fail("Invalid URL: invalid port number");
    }
  }
  return std::string(trimmed);
}

}  // namespace lunvor

// pending: replaced when gamecenter and launcher land
namespace lunvor::gamecenter {

Result<std::string> scan_local_games(std::optional<std::vector<std::string>>) {
  return std::string(R"({"ok":true,"platform":"macos","games":[]})");
}

Result<std::string> launch_local_game(std::string payload_json) {
  auto payload = json::parse(payload_json);
  if (!payload) return fail("Invalid launch payload: " + payload.error());
  return std::string(
      R"({"ok":true,"launched":true,"method":"executable","target":"/bin/true","pid":1})");
}

}  // namespace lunvor::gamecenter
