/*
 * Converts AuthTokens to and from JSON. write_auth_tokens emits a compact object, read_auth_tokens
 * walks raw text with a streaming json::Reader, and auth_tokens_from_value applies the same rules
 * to an already parsed json::Value. Both readers accept either an object keyed by the kFields
 * names or an array in kFields order. They share a dispatch by field index, where index 3 is the
 * integer timestamp and 0 to 2 are the strings reached through text_field, so kFields, kTimestamp
 * and text_field must keep the same order.
 */
#include "auth/auth_tokens.h"

#include <array>
#include <charconv>

#include "json/reader.h"

namespace lunvor {
namespace {

// Type name handed to the reader and to json::invalid_type, so it appears in error messages.
constexpr std::string_view kExpected = "struct AuthTokens";
constexpr std::string_view kExpectedLength = "struct AuthTokens with 4 elements";
constexpr std::array<std::string_view, 4> kFields = {"server_url", "access_token", "refresh_token",
                                                     "expires_at_timestamp"};
constexpr size_t kTimestamp = 3;

// Valid only for indexes 0 to 2; both callers send kTimestamp elsewhere before calling this.
std::string* text_field(AuthTokens& t, size_t index) {
  std::string* const texts[] = {&t.server_url, &t.access_token, &t.refresh_token};
  return texts[index];
}

// Returns -1 for a key outside kFields, which auth_tokens_from_value then skips.
int field_index(std::string_view key) {
  for (size_t i = 0; i < kFields.size(); ++i)
    if (kFields[i] == key) return static_cast<int>(i);
  return -1;
}

Result<void> read_field(json::Reader& reader, size_t index, AuthTokens& t) {
  if (index == kTimestamp)
    t.expires_at_timestamp = LUNVOR_TRY(reader.read_i64());
  else
    *text_field(t, index) = LUNVOR_TRY(reader.read_string());
  return {};
}

Result<void> field_from_value(const json::Value& value, size_t index, AuthTokens& t) {
  if (index == kTimestamp)
    t.expires_at_timestamp = LUNVOR_TRY(json::i64_from(value));
  else
    *text_field(t, index) = LUNVOR_TRY(json::string_from(value));
  return {};
}

}  // namespace

std::string write_auth_tokens(const AuthTokens& tokens) {
  std::string out = "{\"server_url\":";
  json::append_quoted(out, tokens.server_url);
  out += ",\"access_token\":";
  json::append_quoted(out, tokens.access_token);
  out += ",\"refresh_token\":";
  json::append_quoted(out, tokens.refresh_token);
  out += ",\"expires_at_timestamp\":";
  // An int64 needs at most 20 characters with its sign, so 24 always fits. to_chars writes no
  // terminator, so the append stops at the returned ptr; for example -1 appends "-1".
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, tokens.expires_at_timestamp).ptr);
  out += '}';
  return out;
}

Result<AuthTokens> read_auth_tokens(std::string_view text) {
  json::Reader reader(text);
  AuthTokens tokens;
  // Reports whether an object or an array was opened; the same value later locates the errors.
  auto open = LUNVOR_TRY(reader.open_struct(kExpected));
  if (open == json::Reader::Open::Object) {
    auto seen = LUNVOR_TRY(reader.read_fields(
        kFields, [&](size_t index) { return read_field(reader, index, tokens); }));
    // A field that never appeared fails with its name and the reader's position.
    for (size_t i = 0; i < kFields.size(); ++i)
      if (!seen[i]) return fail(reader.record_error(open, json::missing_field(kFields[i])));
    LUNVOR_TRY(reader.close_map());
  } else {
    // Exactly four elements: fewer is a wrong length, a fifth is left over
    // as trailing characters when the array is closed.
    for (size_t index = 0; index < kFields.size(); ++index) {
      if (!LUNVOR_TRY(reader.next_element()))
        return fail(reader.record_error(open, json::invalid_length(index, kExpectedLength)));
      LUNVOR_TRY(read_field(reader, index, tokens));
    }
    LUNVOR_TRY(reader.close_seq());
  }
  LUNVOR_TRY(reader.end());
  return tokens;
}

Result<AuthTokens> auth_tokens_from_value(const json::Value& value) {
  AuthTokens tokens;
  if (value.is_array()) {
    const json::Array& items = value.as_array();
    for (size_t index = 0; index < kFields.size(); ++index) {
      // Reaching index == size means the array ran short; for example, three items fail at index 3
      // with "invalid length 3".
      if (index == items.size()) return fail(json::invalid_length(index, kExpectedLength));
      LUNVOR_TRY(field_from_value(items[index], index, tokens));
    }
    // A fifth value is refused here, whereas the text reader reports it as trailing characters.
    if (items.size() > kFields.size())
      return fail(json::invalid_length(items.size(), "fewer elements in array"));
    return tokens;
  }
  if (!value.is_object()) return fail(json::invalid_type(value, kExpected));
  std::array<bool, kFields.size()> seen{};
  for (const auto& [key, member] : value.as_object()) {
    // Unknown keys leave seen untouched and are not read.
    int index = field_index(key);
    if (index < 0) continue;
    seen[index] = true;
    LUNVOR_TRY(field_from_value(member, static_cast<size_t>(index), tokens));
  }
  for (size_t i = 0; i < kFields.size(); ++i)
    if (!seen[i]) return fail(json::missing_field(kFields[i]));
  return tokens;
}

}  // namespace lunvor
