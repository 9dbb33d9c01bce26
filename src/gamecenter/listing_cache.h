#pragma once
// Directory listings kept for the length of one scan. Every source looks in
// the custom paths, and two look in the application folders, so a scan would
// otherwise list each of those directories several times over.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lunvor::gamecenter {

/// While an instance lives, list_directory on this thread lists each of its
/// chosen directories once and answers later calls for the same path from
/// memory, with the same entries in the same order. Other directories are
/// listed as always. Instances nest; the innermost one answers.
class ListingCache {
 public:
  /// `paths` are the directories worth keeping, spelled as list_directory
  /// will be asked for them.
  explicit ListingCache(const std::vector<std::string>& paths);
  ~ListingCache();
  ListingCache(const ListingCache&) = delete;
  ListingCache& operator=(const ListingCache&) = delete;

  /// One directory's entries as listed: names and d_type values.
  struct Listing {
    enum class State { Unlisted, Recording, Complete };
    State state = State::Unlisted;
    std::string names;                             // the names one after another
    std::vector<std::pair<size_t, size_t>> spans;  // offset and length in `names`
    std::vector<unsigned char> types;
  };

  /// The cache of this thread, or nullptr outside one.
  static ListingCache* current();

  /// The listing kept for `dir`, or nullptr when `dir` is not kept.
  Listing* find(std::string_view dir);

 private:
  std::unordered_map<std::string, Listing> m_listings;
  ListingCache* m_outer;
};

}  // namespace lunvor::gamecenter
