// Typed reading of bridge arguments with the shell's invalid-arguments text.

#include "bridge/bridge_args.h"

namespace lunvor {

// Builds the shell's single error text for a bad argument; for command open_url, key url and
// description "missing field `url`" it gives "invalid args `url` for command `open_url`: missing
// field `url`".
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view description) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(description);
  return text;
}

const json::Value* BridgeArgs::find(std::string_view key) const { return m_args.find(key); }

std::unexpected<std::string> BridgeArgs::invalid(std::string_view key,
                                                 std::string_view description) const {
  return fail(invalid_args_text(m_command, key, description));
}

// A missing required key still goes through invalid(), so its description gets the same prefix
// that names the key and the command.
std::unexpected<std::string> BridgeArgs::missing(std::string_view key) const {
  std::string description = "missing field `";
  description.append(key).append("`");
  return invalid(key, description);
}

Result<bool> BridgeArgs::boolean(std::string_view key) const {
  const json::Value* value = find(key);
  if (!value) return missing(key);
  // Only a JSON boolean passes, and the wrong-type description comes from the JSON reader, naming
  // the type found and the one expected.
  if (!value->is_bool()) return invalid(key, json::invalid_type(*value, "a boolean"));
  return value->as_bool();
}

Result<std::string> BridgeArgs::text(std::string_view key) const {
  const json::Value* value = find(key);
  if (!value) return missing(key);
  if (!value->is_string()) return invalid(key, json::invalid_type(*value, "a string"));
  return value->as_string();
}

Result<std::optional<std::string>> BridgeArgs::optional_text(std::string_view key) const {
  const json::Value* value = find(key);
  // A null value is taken as absent, so the caller cannot tell an explicit null from an omitted
  // key.
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return invalid(key, json::invalid_type(*value, "a string"));
  return std::optional<std::string>(value->as_string());
}

Result<std::optional<std::vector<std::string>>> BridgeArgs::optional_text_list(
    std::string_view key) const {
  using List = std::optional<std::vector<std::string>>;
  const json::Value* value = find(key);
  if (!value || value->is_null()) return List();
  if (!value->is_array()) return invalid(key, json::invalid_type(*value, "a sequence"));
  std::vector<std::string> texts;
  texts.reserve(value->as_array().size());
  for (const json::Value& element : value->as_array()) {
    // One non-string element fails the whole list, under the list's own key with a string
    // expected, and the texts gathered so far are dropped.
    if (!element.is_string()) return invalid(key, json::invalid_type(element, "a string"));
    texts.push_back(element.as_string());
  }
  return List(std::move(texts));
}

Result<AuthTokens> BridgeArgs::auth_tokens(std::string_view key) const {
  const json::Value* value = find(key);
  if (!value) return missing(key);
  auto tokens = auth_tokens_from_value(*value);
  // The record reader's own error text becomes the description, so it is prefixed with the key and
  // command like the other readers.
  if (!tokens) return invalid(key, tokens.error());
  return tokens;
}

}  // namespace lunvor
