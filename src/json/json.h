#pragma once
// The program's one JSON module: a strict RFC 8259 reader into a value tree,
// typed-reading helpers whose messages are the reader's wording, and a compact
// writer.
//
// Messages: every fault found while reading text is "<description> at line L
// column C", where the position is the byte at which the reader stands (see
// Reader::error_at). Descriptions: "EOF while parsing a value", "expected
// value", "trailing characters", "invalid type: <found>, expected <what>", ...

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace lunvor::json {

class Value;
using Array = std::vector<Value>;
/// Members in the order of first occurrence; a repeated key keeps its last value.
using Object = std::vector<std::pair<std::string, Value>>;

class Value {
 public:
  enum class Kind { Null, Bool, Int, UInt, Double, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : m_data(b) {}
  Value(int v) : m_data(int64_t{v}) {}
  Value(int64_t v) : m_data(v) {}
  Value(unsigned v) : m_data(int64_t{v}) {}
  /// Values up to INT64_MAX are stored as Int, larger ones as UInt.
  Value(uint64_t v);
  Value(double v) : m_data(v) {}
  Value(const char* s) : m_data(std::string(s)) {}
  Value(std::string s) : m_data(std::move(s)) {}
  Value(std::string_view s) : m_data(std::string(s)) {}
  Value(Array a) : m_data(std::move(a)) {}
  Value(Object o) : m_data(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(m_data.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }
  /// Int or UInt: a number written without fraction or exponent in range.
  bool is_integer() const { return kind() == Kind::Int || kind() == Kind::UInt; }

  bool as_bool() const { return std::get<bool>(m_data); }
  int64_t as_int() const { return std::get<int64_t>(m_data); }
  uint64_t as_uint() const { return std::get<uint64_t>(m_data); }
  double as_double() const { return std::get<double>(m_data); }
  const std::string& as_string() const { return std::get<std::string>(m_data); }
  std::string& as_string() { return std::get<std::string>(m_data); }
  const Array& as_array() const { return std::get<Array>(m_data); }
  Array& as_array() { return std::get<Array>(m_data); }
  const Object& as_object() const { return std::get<Object>(m_data); }
  Object& as_object() { return std::get<Object>(m_data); }

  /// Member lookup in an object; nullptr when absent or when this is not an object.
  const Value* find(std::string_view key) const;

  /// Sets a member (replacing an existing one); turns null into an object.
  void set(std::string key, Value value);

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string, Array, Object> m_data;
};

/// Reads a whole JSON text into a value tree. White space is only space, tab,
/// line feed and carriage return; nothing but white space may follow the
/// value. Nesting deeper than kMaxDepth is refused with
/// "recursion limit exceeded".
inline constexpr int kMaxDepth = 128;
Result<Value> parse(std::string_view text);

/// Compact text of a value: no white space, members in stored order, strings
/// escaped by the table of append_quoted.
std::string write(const Value& value);

/// Appends `s` as a quoted JSON string: `"` and `\` backslash-escaped, \b \t \n
/// \f \r short forms, other characters below U+0020 as \u00xx (lower-case
/// hex); everything else, "/" and U+007F included, copied unchanged.
void append_quoted(std::string& out, std::string_view s);

/// The found part of an invalid-type message: "null", "boolean `true`",
/// "integer `-5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& value);

/// "invalid type: <describe(found)>, expected <expected>".
std::string invalid_type(const Value& found, std::string_view expected);

/// "invalid value: <describe(found)>, expected <expected>" (an integer that
/// is a number of the right kind but outside the expected range).
std::string invalid_value(const Value& found, std::string_view expected);

/// "invalid length <n>, expected <expected>".
std::string invalid_length(size_t n, std::string_view expected);

/// "missing field `<name>`" and "duplicate field `<name>`".
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);

// Typed reading of an already parsed value, worded like the text reader but
// without a position (used for named bridge arguments and parsed records).

/// A JSON string; anything else fails expecting "a string".
Result<std::string> string_from(const Value& value);
/// true or false; anything else fails expecting "a boolean".
Result<bool> bool_from(const Value& value);
/// An integer in the signed 64-bit range; a larger integer fails with the
/// invalid-value message, any other value with invalid type, expecting "i64".
Result<int64_t> i64_from(const Value& value);
/// An array of strings ("a sequence", elements "a string").
Result<std::vector<std::string>> string_list_from(const Value& value);

}  // namespace lunvor::json
