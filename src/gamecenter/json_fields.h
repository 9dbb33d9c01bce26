#pragma once
// The few text members a scanner takes from a launcher's JSON file, read
// straight from the text. No tree is built, yet a file is refused exactly
// when the JSON module's tree reader would refuse it: every value passed over
// is still checked (nesting limit, numbers too large for a double, escapes
// and surrogate pairs, UTF-8).

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"

namespace lunvor::gamecenter {

/// Reads chosen text members of JSON objects; one instance serves many files
/// and keeps its buffer from one to the next.
class JsonTextFields {
 public:
  /// `keys` name the members looked for; values come back in this order.
  explicit JsonTextFields(std::vector<std::string_view> keys) : m_keys(std::move(keys)) {}

  size_t size() const { return m_keys.size(); }

  /// Reads the object whose "{" is the reader's next byte after white space.
  /// `values[i]` (one slot per key) gets the decoded text of the member named
  /// keys[i]; a repeated member counts with its last value, as in a parsed
  /// tree, and a missing member or one that holds no text leaves the slot
  /// empty. False when the object is malformed anywhere.
  bool read_object(json::Reader& reader, std::span<std::string> values);

  /// A whole JSON text that is one object (read_object) with nothing but
  /// white space after it. False when the text holds anything else, or is
  /// malformed: either way a scanner takes nothing from it.
  bool read_text(std::string_view text, std::span<std::string> values);

 private:
  std::vector<std::string_view> m_keys;
  std::string m_key;  // the member name being read, its storage reused
};

}  // namespace lunvor::gamecenter
