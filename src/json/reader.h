#pragma once
// A positional JSON reader: a cursor over one JSON text with the operations a
// typed reader is made of (open a record as object or array, walk its keys or
// elements, read a text, an integer or a whole value, skip a value, close).
// Every failure is "<description> at line L column C" with the position rules
// below, so each typed reader built on it reports exactly the same messages.
//
// Positions: the reader stands at a byte offset. An error "at the consumed
// point" counts the bytes read so far (error()); an error "at the next byte"
// counts that byte too, or stops at the end of the text (peek_error()). The
// line is 1 plus the line feeds counted, the column the bytes after the last
// of them.
//
// A typed reader (see gamecenter/launch_payload.cpp) goes:
//   Reader r(text);
//   auto open = LUNVOR_TRY(r.open_struct("struct X"));
//   object: auto seen = LUNVOR_TRY(r.read_fields(kFields, read_field_at_index));
//           missing field -> fail(r.record_error(open, missing_field(name)));
//           LUNVOR_TRY(r.close_map());
//   array:  while (LUNVOR_TRY(r.next_element())) read the next field;
//           LUNVOR_TRY(r.close_seq());
//   LUNVOR_TRY(r.end());

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/json.h"

namespace lunvor::json {

class Reader {
 public:
  explicit Reader(std::string_view text) : m_text(text) {}

  /// Bytes consumed so far.
  size_t offset() const { return m_pos; }

  /// "<description> at line L column C" for a prefix of `consumed` bytes.
  std::string error_at(size_t consumed, std::string_view description) const;
  /// The error at the consumed point.
  std::string error(std::string_view description) const { return error_at(m_pos, description); }
  /// The error at the next byte (the offending one), or at the last byte.
  std::string peek_error(std::string_view description) const {
    return error_at(m_pos < m_text.size() ? m_pos + 1 : m_pos, description);
  }

  /// Skips space, tab, line feed and carriage return; returns the next byte,
  /// or -1 at the end of the text. Nothing else counts as white space.
  int skip_white_space() {
    while (m_pos < m_text.size()) {
      char c = m_text[m_pos];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++m_pos;
    }
    return -1;
  }

  /// After the value: only white space may follow ("trailing characters").
  Result<void> end();

  // ---- whole values (each skips white space first) ----

  /// Reads any value into a tree; objects keep the last value of a repeated
  /// key; nesting deeper than kMaxDepth fails with "recursion limit exceeded".
  Result<Value> read_value();
  /// Reads a well-formed value of any type and depth and discards it; numbers
  /// are checked for their form only.
  Result<void> skip_value();
  /// Reads a value with every check of read_value() and the same messages
  /// (nesting limit, numbers too large for a double, lone surrogates) and
  /// discards it, without building a tree: what read_value() refuses, this
  /// refuses too.
  Result<void> check_value();
  /// A quoted text; any other value fails with the invalid-type message whose
  /// expected part is `expected`.
  Result<std::string> read_string(std::string_view expected = "a string");
  /// When the next value is a quoted text, decodes it into `out` (reusing its
  /// storage) and returns true; any other value is left unread: false.
  Result<bool> try_read_string(std::string& out);
  /// An integer in the signed 64-bit range. Larger integers fail with the
  /// invalid-value message, other numbers and other values with invalid type.
  Result<int64_t> read_i64();

  // ---- records, maps and lists ----

  enum class Open { Object, Array };
  /// Opens a record: "{" or "[" (consumed); any other value fails with the
  /// invalid-type message expecting `expected`.
  Result<Open> open_struct(std::string_view expected);
  /// Opens a map: "{" only.
  Result<void> open_map(std::string_view expected);
  /// Next key of an open object: true with `key` decoded, false at "}"
  /// (not consumed). The colon is left for read_colon().
  Result<bool> next_key(std::string& key);
  /// The colon after a key.
  Result<void> read_colon();
  /// Whether an open array has another element (consuming its comma); false
  /// at "]" (not consumed).
  Result<bool> next_element();
  /// Closes an object / array after its last member or element: a comma
  /// there is "trailing comma", anything else "trailing characters".
  Result<void> close_map();
  Result<void> close_seq();
  /// A fault of a whole record found after its members were read (missing
  /// field, repeated field, wrong length): moves over the record's end the
  /// way close_map()/close_seq() would, then positions at the next byte.
  std::string record_error(Open kind, std::string_view description);

  /// Reads the members of an object opened by open_struct() up to its "}"
  /// (not consumed): a key equal to one of `fields` (compared byte for byte)
  /// goes to `read_field(index)` once its colon is read; a field key seen
  /// before fails with the duplicate-field message right after the key; other
  /// keys have their values read and discarded. Returns which fields occurred.
  template <size_t N, typename ReadField>
  Result<std::array<bool, N>> read_fields(const std::array<std::string_view, N>& fields,
                                          ReadField&& read_field) {
    std::array<bool, N> seen{};
    std::string key;
    while (true) {
      auto more = next_key(key);
      if (!more) return fail(std::move(more.error()));
      if (!*more) return seen;
      size_t index = 0;
      while (index < N && fields[index] != key) ++index;
      if (index < N && seen[index]) {
        return fail(record_error(Open::Object, duplicate_field(fields[index])));
      }
      if (auto colon = read_colon(); !colon) return fail(std::move(colon.error()));
      Result<void> value = index < N ? read_field(index) : skip_value();
      if (!value) return fail(std::move(value.error()));
      if (index < N) seen[index] = true;
    }
  }

  // ---- pieces shared with the tree reader ----

  /// Reads the rest of a quoted text whose opening quote is consumed.
  Result<void> read_string_body(std::string& out);
  /// Whether a number's leading minus has been consumed.
  enum class Sign { Positive, Negative };
  /// Reads the rest of a number (a leading minus already consumed when
  /// `sign` is Negative) into `out`: Int, UInt when above INT64_MAX, else
  /// Double; "number out of range" when too large for a double.
  Result<void> read_number(Sign sign, Value& out);

  /// The invalid-type message for the value that starts at the next byte,
  /// reading over a scalar so that the position follows it; a byte that starts
  /// no value gives "expected value", a malformed scalar its own error.
  std::string invalid_type_here(std::string_view expected);

 private:
  Result<void> read_ident(std::string_view rest);
  Result<void> skip_string_body();
  // The tree reader; with Keep false it makes the same checks and builds
  // nothing, `out` then being only a scratch place for scalars.
  template <bool Keep>
  Result<void> read_any(Value& out, int depth);
  template <bool Keep>
  Result<void> read_array(Value& out, int depth);
  template <bool Keep>
  Result<void> read_object(Value& out, int depth);
  Result<void> read_escape(std::string& out);
  Result<uint16_t> read_hex4();
  Result<void> read_number_impl(Sign sign, Value* out);

  std::string_view m_text;
  size_t m_pos = 0;
  int m_depth = 0;
  // Whether the innermost open record has not yet yielded a key or element.
  bool m_first = false;
  // Per-depth lists in which read_value() gathers elements and members.
  std::vector<Array> m_scratch_items;
  std::vector<Object> m_scratch_members;
  // What check_value() decodes and throws away.
  std::string m_scratch_text;
  std::string m_scratch_key;
  Value m_scratch_value;
};

}  // namespace lunvor::json
