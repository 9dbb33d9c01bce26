// The tree half of the positional reader: any JSON value into a Value, with
// depth limited so that deep nesting fails with a message instead of
// exhausting the stack.

#include <cstring>
#include <memory>
#include <tuple>

#include "json/reader.h"

namespace lunvor::json {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";

// Objects up to this many members look a repeated key up by a linear scan;
// larger ones build a hash index once they grow past it.
constexpr size_t kLinearMembers = 16;

uint64_t hash_key(std::string_view k) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : k) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

/// Open-addressed index from key to member position, for large objects.
class KeyIndex {
 public:
  /// Position of `key` in `members`, or the new position after recording it.
  size_t find_or_add(const Object& members, std::string_view key, size_t new_position) {
    if ((m_used + 1) * 2 > m_slots.size()) grow(members);
    size_t mask = m_slots.size() - 1;
    for (size_t i = hash_key(key) & mask;; i = (i + 1) & mask) {
      uint32_t slot = m_slots[i];
      if (slot == 0) {
        m_slots[i] = static_cast<uint32_t>(new_position + 1);
        ++m_used;
        return new_position;
      }
      if (members[slot - 1].first == key) return slot - 1;
    }
  }

 private:
  void grow(const Object& members) {
    std::vector<uint32_t> old = std::move(m_slots);
    m_slots.assign(old.empty() ? 64 : old.size() * 2, 0);
    size_t mask = m_slots.size() - 1;
    for (uint32_t slot : old) {
      if (slot == 0) continue;
      size_t i = hash_key(members[slot - 1].first) & mask;
      while (m_slots[i] != 0) i = (i + 1) & mask;
      m_slots[i] = slot;
    }
  }

  std::vector<uint32_t> m_slots;
  size_t m_used = 0;
};

/// The value slot of `key` among an object's members: a repeated key keeps
/// its first place and takes the new value; a new key is appended.
Value& member_slot(Object& members, std::unique_ptr<KeyIndex>& index, std::string& key) {
  size_t at = members.size();
  if (at < kLinearMembers) {
    for (size_t i = 0; i < members.size(); ++i) {
      const std::string& k = members[i].first;
      if (k.size() == key.size() && std::memcmp(k.data(), key.data(), k.size()) == 0)
        return members[i].second;
    }
  } else {
    if (!index) {
      index = std::make_unique<KeyIndex>();
      for (size_t i = 0; i < members.size(); ++i) index->find_or_add(members, members[i].first, i);
    }
    at = index->find_or_add(members, key, members.size());
    if (at < members.size()) return members[at].second;
  }
  members.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                       std::tuple<>());
  return members.back().second;
}

}  // namespace

Result<Value> Reader::read_value() {
  // One scratch list per depth keeps its capacity from record to record, so
  // members are gathered without regrowing and then moved once into a list
  // of exactly their number.
  m_scratch_items.resize(static_cast<size_t>(kMaxDepth) + 1);
  m_scratch_members.resize(static_cast<size_t>(kMaxDepth) + 1);
  Value v;
  if (auto r = read_any<true>(v, m_depth); !r) return fail(std::move(r.error()));
  return v;
}

Result<void> Reader::check_value() { return read_any<false>(m_scratch_value, m_depth); }

template <bool Keep>
Result<void> Reader::read_any(Value& out, int depth) {
  int c = skip_white_space();
  switch (c) {
    case '"': {
      ++m_pos;
      // Decoding is the check: escapes and surrogate pairs are validated there.
      if constexpr (!Keep) return read_string_body(m_scratch_text);
      out = std::string();
      return read_string_body(out.as_string());
    }
    case '{':
      return read_object<Keep>(out, depth);
    case '[':
      return read_array<Keep>(out, depth);
    case 'n':
      ++m_pos;
      out = nullptr;
      return read_ident("ull");
    case 't':
      ++m_pos;
      out = true;
      return read_ident("rue");
    case 'f':
      ++m_pos;
      out = false;
      return read_ident("alse");
    case '-':
      ++m_pos;
      return read_number(Sign::Negative, out);
    case -1:
      return fail(peek_error(kEofValue));
    default:
      if (c >= '0' && c <= '9') return read_number(Sign::Positive, out);
      return fail(peek_error("expected value"));
  }
}

template <bool Keep>
Result<void> Reader::read_array(Value& out, int depth) {
  if (depth >= kMaxDepth) return fail(peek_error("recursion limit exceeded"));
  ++m_pos;
  int c = skip_white_space();
  if (c == ']') {
    ++m_pos;
    if constexpr (Keep) out = Array();
    return {};
  }
  Array* items = nullptr;
  if constexpr (Keep) {
    items = &m_scratch_items[static_cast<size_t>(depth)];
    items->clear();
  }
  for (;;) {
    if (c == -1) return fail(peek_error("EOF while parsing a list"));
    if constexpr (Keep) {
      items->emplace_back();
      if (auto r = read_any<true>(items->back(), depth + 1); !r) return r;
    } else {
      if (auto r = read_any<false>(out, depth + 1); !r) return r;
    }
    c = skip_white_space();
    if (c == ',') {
      ++m_pos;
      c = skip_white_space();
      if (c == ']') return fail(peek_error("trailing comma"));
      if (c == -1) return fail(peek_error(kEofValue));
      continue;
    }
    if (c == ']') {
      ++m_pos;
      if constexpr (Keep)
        out = Array(std::make_move_iterator(items->begin()), std::make_move_iterator(items->end()));
      return {};
    }
    if (c == -1) return fail(peek_error("EOF while parsing a list"));
    return fail(peek_error("expected `,` or `]`"));
  }
}

template <bool Keep>
Result<void> Reader::read_object(Value& out, int depth) {
  if (depth >= kMaxDepth) return fail(peek_error("recursion limit exceeded"));
  ++m_pos;
  int c = skip_white_space();
  if (c == '}') {
    ++m_pos;
    if constexpr (Keep) out = Object();
    return {};
  }
  Object* members = nullptr;
  std::unique_ptr<KeyIndex> index;
  std::string local_key;
  std::string& key = Keep ? local_key : m_scratch_key;
  if constexpr (Keep) {
    members = &m_scratch_members[static_cast<size_t>(depth)];
    members->clear();
  }
  if (c == -1) return fail(peek_error("EOF while parsing an object"));
  for (;;) {
    if (c != '"') return fail(peek_error("key must be a string"));
    ++m_pos;
    if (auto r = read_string_body(key); !r) return r;
    c = skip_white_space();
    if (c != ':') return fail(peek_error(c == -1 ? "EOF while parsing an object" : "expected `:`"));
    ++m_pos;
    if constexpr (Keep) {
      if (auto r = read_any<true>(member_slot(*members, index, key), depth + 1); !r) return r;
    } else {
      // Which key repeats does not matter for a value that is thrown away.
      if (auto r = read_any<false>(out, depth + 1); !r) return r;
    }

    c = skip_white_space();
    if (c == ',') {
      ++m_pos;
      c = skip_white_space();
      if (c == '}') return fail(peek_error("trailing comma"));
      if (c == -1) return fail(peek_error(kEofValue));
      continue;
    }
    if (c == '}') {
      ++m_pos;
      if constexpr (Keep)
        out = Object(std::make_move_iterator(members->begin()),
                     std::make_move_iterator(members->end()));
      return {};
    }
    if (c == -1) return fail(peek_error("EOF while parsing an object"));
    return fail(peek_error("expected `,` or `}`"));
  }
}

}  // namespace lunvor::json
