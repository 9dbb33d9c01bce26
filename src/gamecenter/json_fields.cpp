#include "gamecenter/json_fields.h"

namespace lunvor::gamecenter {

bool JsonTextFields::read_object(json::Reader& reader, std::span<std::string> values) {
  for (auto& value : values) value.clear();
  if (!reader.open_map("a map")) return false;
  while (true) {
    auto more = reader.next_key(m_key);
    if (!more) return false;
    if (!*more) break;
    if (!reader.read_colon()) return false;
    size_t slot = 0;
    while (slot < m_keys.size() && m_keys[slot] != m_key) ++slot;
    if (slot < m_keys.size()) {
      auto text = reader.try_read_string(values[slot]);
      if (!text) return false;
      if (*text) continue;
      values[slot].clear();  // the last value of the member is no text
    }
    if (!reader.check_value()) return false;
  }
  return reader.close_map().has_value();
}

bool JsonTextFields::read_text(std::string_view text, std::span<std::string> values) {
  json::Reader reader(text);
  // Any other value is no object, whether well-formed or not: nothing to take.
  if (reader.skip_white_space() != '{') return false;
  return read_object(reader, values) && reader.end().has_value();
}

}  // namespace lunvor::gamecenter
