#include "gamecenter/seen_slugs.h"

#include <gtest/gtest.h>

#include <string>

namespace lunvor::gamecenter {
namespace {

TEST(SeenSlugs, FirstInsertWinsThroughGrowth) {
  SeenSlugs seen;
  std::vector<std::string> slugs = {"", std::string(40000, 'x'), "steam-1-a"};
  for (int i = 0; i < 5000; ++i) slugs.push_back("gog-" + std::to_string(i));
  for (const auto& slug : slugs) {
    ASSERT_TRUE(seen.insert(slug)) << slug.substr(0, 20);
    ASSERT_FALSE(seen.insert(slug)) << slug.substr(0, 20);
  }
  EXPECT_EQ(seen.size(), slugs.size());
  // Every slug is still found after the index grew and blocks were added,
  // and the set hands them back in the order first seen.
  EXPECT_TRUE(std::equal(seen.begin(), seen.end(), slugs.begin(), slugs.end()));
  for (const auto& slug : slugs) EXPECT_FALSE(seen.insert(slug));
  EXPECT_FALSE(seen.contains("gog-5000"));
  EXPECT_FALSE(seen.contains(std::string(39999, 'x')));
}

TEST(SeenSlugs, EqualityIgnoresOrder) {
  SeenSlugs reserved;
  reserved.reserve(100);
  EXPECT_EQ(reserved, SeenSlugs{});
  EXPECT_TRUE(reserved.insert("b") && reserved.insert("a"));
  EXPECT_EQ(reserved, (SeenSlugs{"a", "b"}));
  EXPECT_NE(reserved, (SeenSlugs{"a"}));
  EXPECT_NE(reserved, (SeenSlugs{"a", "c"}));
  EXPECT_EQ((SeenSlugs{"a", "a", "b"}).size(), 2u);
}

}  // namespace
}  // namespace lunvor::gamecenter
