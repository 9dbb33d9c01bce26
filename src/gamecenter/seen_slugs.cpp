/*
 * Keeps each new slug's bytes in large blocks, appends its view and hash by position, and maps
 * hashes to positions through an open-addressed index whose size is a power of two. insert grows
 * the index before probing; slot_of compares the stored high hash half, then the full hash and
 * bytes.
 */
#include "gamecenter/seen_slugs.h"

#include <cstring>
#include <functional>

namespace lunvor::gamecenter {

namespace {

constexpr size_t kBlockSize = 16 * 1024;
constexpr size_t kMinSlots = 64;

size_t hash_of(std::string_view slug) { return std::hash<std::string_view>{}(slug); }

/// The index slot of the slug at `position` with hash `hash`.
uint64_t slot_value(size_t position, size_t hash) {
  // Storing position + 1 keeps 0 free to mean an empty slot, so the first slug (position 0) has
  // low half 1.
  return (static_cast<uint64_t>(hash) & 0xFFFFFFFF00000000ull) |
         static_cast<uint32_t>(position + 1);
}

}  // namespace

SeenSlugs::SeenSlugs(std::initializer_list<std::string_view> slugs) {
  for (std::string_view slug : slugs) insert(slug);
}

size_t SeenSlugs::slot_of(std::string_view slug, size_t hash) const {
  size_t mask = m_index.size() - 1;
  const uint64_t high = static_cast<uint64_t>(hash) & 0xFFFFFFFF00000000ull;
  // Linear probing ends because insert keeps the index at most half full, so an empty slot always
  // turns up.
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    uint64_t at = m_index[i];
    if (at == 0) return i;
    if ((at & 0xFFFFFFFF00000000ull) == high) {
      size_t position = static_cast<uint32_t>(at) - 1;
      if (m_hashes[position] == hash && m_slugs[position] == slug) return i;
    }
  }
}

void SeenSlugs::rebuild_index(size_t slot_count) {
  m_index.assign(slot_count, 0);
  size_t mask = slot_count - 1;
  for (size_t k = 0; k < m_slugs.size(); ++k) {
    // Placement reuses the stored hashes, so no slug is hashed again, and no bytes are compared
    // since no slug repeats.
    size_t i = m_hashes[k] & mask;
    while (m_index[i] != 0) i = (i + 1) & mask;
    m_index[i] = slot_value(k, m_hashes[k]);
  }
}

void SeenSlugs::reserve(size_t n) {
  // The index stays at most half full, which keeps probe runs short.
  size_t slots = kMinSlots;
  while (slots < 2 * n) slots *= 2;
  if (slots > m_index.size()) rebuild_index(slots);
  m_slugs.reserve(n);
  m_hashes.reserve(n);
}

std::string_view SeenSlugs::store(std::string_view slug) {
  if (slug.size() > m_free_size) {
    // A new block; the rest of the old one stays unused. A slug longer than
    // a block gets a block of its own size.
    size_t size = std::max(kBlockSize, slug.size());
    // Earlier blocks are never moved or freed, so the views in m_slugs stay valid.
    m_blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
    m_free = m_blocks.back().get();
    m_free_size = size;
  }
  if (!slug.empty()) std::memcpy(m_free, slug.data(), slug.size());
  std::string_view stored(m_free, slug.size());
  m_free += slug.size();
  m_free_size -= slug.size();
  return stored;
}

bool SeenSlugs::insert(std::string_view slug) {
  // With 64 slots and 32 slugs, the 33rd gives 66 > 64 and a 128-slot index; an empty set gets 64
  // slots on its first insert.
  if (2 * (m_slugs.size() + 1) > m_index.size()) {
    rebuild_index(std::max(kMinSlots, 2 * m_index.size()));
  }
  size_t hash = hash_of(slug);
  size_t slot = slot_of(slug, hash);
  if (m_index[slot] != 0) return false;
  m_slugs.push_back(store(slug));
  m_hashes.push_back(hash);
  m_index[slot] = slot_value(m_slugs.size() - 1, hash);
  return true;
}

bool SeenSlugs::contains(std::string_view slug) const {
  return !m_index.empty() && m_index[slot_of(slug, hash_of(slug))] != 0;
}

bool operator==(const SeenSlugs& a, const SeenSlugs& b) {
  // Equal sizes plus containment suffice because neither set holds a slug twice.
  if (a.size() != b.size()) return false;
  for (std::string_view slug : a) {
    if (!b.contains(slug)) return false;
  }
  return true;
}

}  // namespace lunvor::gamecenter
