#include "gamecenter/listing_cache.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "gamecenter/scan_fs.h"

namespace lunvor::gamecenter {
namespace {

using testing::TempTree;

/// Names and whether each is a directory, in listing order.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> out;
  bool listed = list_directory(dir, [&](const DirEntry& entry) {
    out.push_back(std::string(entry.name()) + (entry.is_directory() ? "/" : ""));
    EXPECT_EQ(entry.path(), join_path(dir, entry.name()));
  });
  if (!listed) out.push_back("<cannot list>");
  return out;
}

TEST(ListingCache, KeptDirectoriesAreListedOnceWhileItLives) {
  TempTree tree;
  tree.file("kept/a.item", "");
  tree.dir("kept/sub");
  tree.file("other/b.item", "");
  const std::string kept = tree.path("kept"), other = tree.path("other");
  auto first = listing(kept);
  {
    ListingCache cache({kept, tree.path("missing")});
    EXPECT_EQ(listing(kept), first);
    // Later changes are not seen: the first listing answers again.
    tree.file("kept/c.item", "");
    tree.file("other/d.item", "");
    EXPECT_EQ(listing(kept), first);
    // Other directories, and ones that cannot be listed, go to the disk.
    EXPECT_EQ(listing(other).size(), 2u);
    EXPECT_EQ(listing(tree.path("missing")), std::vector<std::string>{"<cannot list>"});
    tree.file("missing/e.item", "");
    EXPECT_EQ(listing(tree.path("missing")), std::vector<std::string>{"e.item"});
    {
      ListingCache inner({});
      EXPECT_EQ(listing(kept).size(), 3u);  // the innermost cache keeps nothing
    }
    EXPECT_EQ(listing(kept), first);
  }
  EXPECT_EQ(listing(kept).size(), 3u);
}

TEST(ListingCache, AListingAskedForWhileItIsRecordedComesFromTheDisk) {
  TempTree tree;
  tree.file("kept/a", "");
  tree.file("kept/b", "");
  const std::string kept = tree.path("kept");
  ListingCache cache({kept});
  std::vector<std::string> outer, inner;
  list_directory(kept, [&](const DirEntry& entry) {
    outer.emplace_back(entry.name());
    if (inner.empty()) inner = listing(kept);
  });
  EXPECT_EQ(outer.size(), 2u);
  EXPECT_EQ(inner.size(), 2u);
  EXPECT_EQ(listing(kept), outer);
}

}  // namespace
}  // namespace lunvor::gamecenter
