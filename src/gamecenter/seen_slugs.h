#pragma once
// The slugs of the games appended so far in one scan; the first source to
// report a slug wins. A scan asks once per game found, so the set keeps its
// slugs in a few large blocks and indexes them in one flat table instead of
// allocating for every slug.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

namespace lunvor::gamecenter {

class SeenSlugs {
 public:
  using const_iterator = std::vector<std::string_view>::const_iterator;
  using iterator = const_iterator;

  SeenSlugs() = default;
  SeenSlugs(std::initializer_list<std::string_view> slugs);

  /// Records `slug`; true when it is new, false when it was seen before.
  bool insert(std::string_view slug);
  bool contains(std::string_view slug) const;
  size_t size() const { return m_slugs.size(); }
  bool empty() const { return m_slugs.empty(); }
  /// Makes room for `n` slugs before the index has to grow.
  void reserve(size_t n);

  /// The slugs in the order they were first recorded.
  const_iterator begin() const { return m_slugs.begin(); }
  const_iterator end() const { return m_slugs.end(); }

  /// The same slugs, in any order.
  friend bool operator==(const SeenSlugs& a, const SeenSlugs& b);

 private:
  /// The slot of `slug` in the index, or the empty slot where it would go.
  size_t slot_of(std::string_view slug, size_t hash) const;
  void rebuild_index(size_t slot_count);
  std::string_view store(std::string_view slug);

  std::vector<std::string_view> m_slugs;  // views into m_blocks
  std::vector<size_t> m_hashes;           // the hash of each slug, by position
  // Open addressing; a slot is 0 when empty, else the slug's position + 1 in
  // its low half and the high half of its hash in its high half, so that a
  // probe seldom needs to look anywhere but the slot.
  std::vector<uint64_t> m_index;
  std::vector<std::unique_ptr<char[]>> m_blocks;
  char* m_free = nullptr;  // unused room at the end of the last block
  size_t m_free_size = 0;
};

}  // namespace lunvor::gamecenter
