/*
 * Keeps a thread-local pointer to the innermost live cache: each constructor saves the previous
 * pointer and installs itself, and the destructor restores it, so caches must end in reverse order
 * of creation.
 */
#include "gamecenter/listing_cache.h"

namespace lunvor::gamecenter {

namespace {

thread_local ListingCache* t_current = nullptr;

}  // namespace

ListingCache::ListingCache(const std::vector<std::string>& paths) : m_outer(t_current) {
  for (const auto& path : paths) m_listings.try_emplace(path);
  t_current = this;
}

ListingCache::~ListingCache() { t_current = m_outer; }

ListingCache* ListingCache::current() { return t_current; }

ListingCache::Listing* ListingCache::find(std::string_view dir) {
  if (m_listings.empty()) return nullptr;
  auto it = m_listings.find(std::string(dir));
  return it == m_listings.end() ? nullptr : &it->second;
}

}  // namespace lunvor::gamecenter
