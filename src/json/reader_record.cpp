// The record-walking half of the positional reader: opening and closing
// objects and arrays that a typed reader fills field by field, and reading
// over values that a typed reader throws away.

#include "json/reader.h"

namespace lunvor::json {
namespace {

// The end-of-text message tells what was due where the text ran out: a value, an object member or
// a list element.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";

}  // namespace

Result<Reader::Open> Reader::open_struct(std::string_view expected) {
  int c = skip_white_space();
  if (c == -1) return fail(peek_error(kEofValue));
  if (c != '{' && c != '[') return fail(invalid_type_here(expected));
  // The depth limit is checked only after a bracket is seen, so a scalar gets the invalid-type
  // message instead. The opening byte is consumed only once every check passes.
  if (m_depth >= kMaxDepth) return fail(peek_error("recursion limit exceeded"));
  ++m_pos;
  ++m_depth;
  // m_first tells next_key and next_element that the first member or element needs no leading
  // comma.
  m_first = true;
  return c == '{' ? Open::Object : Open::Array;
}

Result<void> Reader::open_map(std::string_view expected) {
  int c = skip_white_space();
  if (c == -1) return fail(peek_error(kEofValue));
  if (c != '{') return fail(invalid_type_here(expected));
  if (m_depth >= kMaxDepth) return fail(peek_error("recursion limit exceeded"));
  ++m_pos;
  ++m_depth;
  m_first = true;
  return {};
}

Result<bool> Reader::next_key(std::string& key) {
  int c = skip_white_space();
  // "}" ends the object before any comma check. Once a member has been read, a following quote
  // fails: `{"a":1 "b":2}` reports "expected `,` or `}`" at that quote.
  if (c == '}') return false;
  if (c == -1) return fail(peek_error(kEofObject));
  if (!m_first) {
    if (c != ',') return fail(peek_error("expected `,` or `}`"));
    ++m_pos;
    // After a comma a member must follow: "}" is a trailing comma, and end of text is reported as
    // a missing value rather than a missing object.
    c = skip_white_space();
    if (c == '}') return fail(peek_error("trailing comma"));
    if (c == -1) return fail(peek_error(kEofValue));
  }
  m_first = false;
  if (c != '"') return fail(peek_error("key must be a string"));
  ++m_pos;
  if (auto r = read_string_body(key); !r) return fail(std::move(r.error()));
  return true;
}

Result<void> Reader::read_colon() {
  int c = skip_white_space();
  if (c == ':') {
    ++m_pos;
    return {};
  }
  return fail(peek_error(c == -1 ? kEofObject : "expected `:`"));
}

Result<bool> Reader::next_element() {
  int c = skip_white_space();
  if (c == -1) return fail(peek_error(kEofList));
  if (c == ']') return false;
  // The first element's byte is left unchecked and unconsumed, so the caller's own value read
  // reports what is wrong with it.
  if (m_first) {
    m_first = false;
    return true;
  }
  if (c != ',') return fail(peek_error("expected `,` or `]`"));
  ++m_pos;
  c = skip_white_space();
  if (c == ']') return fail(peek_error("trailing comma"));
  if (c == -1) return fail(peek_error(kEofValue));
  return true;
}

Result<void> Reader::close_map() {
  // The enclosing record, if any, has already yielded the member this map is
  // the value of.
  --m_depth;
  // The depth is lowered whether or not the brace follows.
  m_first = false;
  int c = skip_white_space();
  if (c == '}') {
    ++m_pos;
    return {};
  }
  if (c == ',') return fail(peek_error("trailing comma"));
  return fail(peek_error(c == -1 ? kEofObject : "trailing characters"));
}

Result<void> Reader::close_seq() {
  --m_depth;
  m_first = false;
  int c = skip_white_space();
  if (c == ']') {
    ++m_pos;
    return {};
  }
  // A comma after the last expected element is consumed to look past it. With `[1,2,]` read as two
  // fields, "]" there gives "trailing comma"; anything else gives "trailing characters" at that
  // byte.
  if (c == ',') {
    ++m_pos;
    c = skip_white_space();
    return fail(peek_error(c == ']' ? "trailing comma" : "trailing characters"));
  }
  return fail(peek_error(c == -1 ? kEofList : "trailing characters"));
}

std::string Reader::record_error(Open kind, std::string_view description) {
  // Only the movement matters here: the record's own fault is the one told.
  (void)(kind == Open::Object ? close_map() : close_seq());
  return peek_error(description);
}

Result<void> Reader::skip_value() {
  // Open containers are kept on a heap stack, so any nesting depth is read
  // without recursion.
  std::string open;
  for (;;) {
    int c = skip_white_space();
    bool opened = false;
    switch (c) {
      case -1:
        return fail(peek_error(kEofValue));
      case 'n':
        ++m_pos;
        if (auto r = read_ident("ull"); !r) return r;
        break;
      case 't':
        ++m_pos;
        if (auto r = read_ident("rue"); !r) return r;
        break;
      case 'f':
        ++m_pos;
        if (auto r = read_ident("alse"); !r) return r;
        break;
      // A null target makes read_number_impl check only the number's form.
      case '-':
        ++m_pos;
        if (auto r = read_number_impl(Sign::Negative, nullptr); !r) return r;
        break;
      case '"':
        ++m_pos;
        if (auto r = skip_string_body(); !r) return r;
        break;
      case '[':
      case '{':
        ++m_pos;
        open.push_back(static_cast<char>(c));
        opened = true;
        break;
      default:
        if (c >= '0' && c <= '9') {
          if (auto r = read_number_impl(Sign::Positive, nullptr); !r) return r;
          break;
        }
        return fail(peek_error("expected value"));
    }
    // A scalar read with no record open is the whole value.
    if (open.empty()) return {};
    // After a complete value: close what ends here, or move past one comma.
    bool after_value = !opened;
    for (;;) {
      char frame = open.back();
      c = skip_white_space();
      if (c == ',' && after_value) {
        ++m_pos;
        break;
      }
      // A closer must match the innermost frame: `[1}` fails with "expected `,` or `]`".
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        ++m_pos;
        open.pop_back();
        if (open.empty()) return {};
        after_value = true;
        continue;
      }
      if (c == -1) return fail(peek_error(frame == '[' ? kEofList : kEofObject));
      if (after_value)
        return fail(peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      // Past a comma a value must follow. `[1,]` therefore reports "expected value" from the next
      // pass rather than "trailing comma".
      break;
    }
    // Each object member needs its key and colon before its value is read on the next pass.
    if (open.back() == '{') {
      c = skip_white_space();
      if (c != '"') return fail(peek_error(c == -1 ? kEofObject : "key must be a string"));
      ++m_pos;
      if (auto r = skip_string_body(); !r) return r;
      if (auto r = read_colon(); !r) return r;
    }
  }
}

}  // namespace lunvor::json
