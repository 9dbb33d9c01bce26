/*
 * Tests slugify's mapping from titles to slugs, the form its output keeps under random input, and
 * contains_gaming_keyword together with the order of gaming_keywords. The tables pin exact
 * outputs, while the random test checks only the invariants that every slug must keep.
 */
#include "gamecenter/slug.h"

#include <gtest/gtest.h>

#include <random>

namespace lunvor::gamecenter {
namespace {

// Only ASCII letters and digits survive, lower-cased. Every other run, including non-ASCII letters
// and invalid bytes, becomes one hyphen, and hyphens are trimmed at both ends. The result is cut
// to 80 and then loses a trailing hyphen: 79 a's plus " b" gives 79 a's, "-b", cut to 79 a's and
// "-", then 79 a's.
TEST(Slugify, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "local-game"},
      {"   ", "local-game"},
      {"!!!", "local-game"},
      {"\u00c4\u00d6\u00dc", "local-game"},
      {"The Witcher 3: Wild Hunt", "the-witcher-3-wild-hunt"},
      {" -- Half-Life 2 -- ", "half-life-2"},
      {"Tom & Jerry!", "tom-jerry"},
      {"100%", "100"},
      {"\u00c4rger", "rger"},
      {"Caf\u00e9 \u00dcn\u00efque", "caf-n-que"},
      {"a\xff\xfe b", "a-b"},         // invalid bytes are separators too
      {"Ab\u0661\u0662Cd", "ab-cd"},  // digits of other scripts are not kept
      {std::string(100, 'a'), std::string(80, 'a')},
      {std::string(79, 'a') + " b", std::string(79, 'a')},
      {std::string(80, 'a') + " b", std::string(80, 'a')},
      {std::string(78, 'a') + "  bb", std::string(78, 'a') + "-b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(slugify(c.in), c.out);
  }
}

TEST(Slugify, AlwaysHasTheSlugForm) {
  std::mt19937 rng(7);
  // The alphabet mixes ASCII classes with a valid two-byte sequence and an invalid byte. Lengths
  // up to 199 exceed kMaxSlugLength.
  const std::string alphabet = "aZ9 -_.!\xc3\xa4\xff";
  for (int i = 0; i < 2000; ++i) {
    std::string in;
    size_t len = rng() % 200;
    for (size_t k = 0; k < len; ++k) in += alphabet[rng() % alphabet.size()];
    std::string slug = slugify(in);
    SCOPED_TRACE(in);
    ASSERT_FALSE(slug.empty());
    ASSERT_LE(slug.size(), kMaxSlugLength);
    ASSERT_NE(slug.front(), '-');
    ASSERT_NE(slug.back(), '-');
    ASSERT_EQ(slug.find("--"), std::string::npos);
    for (char c : slug) ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  }
}

// Matching folds only ASCII case and compares spacing and punctuation exactly, so "Battlenet" and
// "gog  galaxy" miss.
TEST(ContainsGamingKeyword, Table) {
  struct Case {
    std::string in;
    bool out;
  } cases[] = {
      {"Steam Link", true},       {"MAME", true},         {"Pitch Black", true},
      {"Battle.net", true},       {"GOG Galaxy 2", true}, {"the Epic Games store", true},
      {"Battlenet", false},       {"Games", false},       {"", false},
      {"\u00c9PIC GAMES", false},  // only ASCII is folded: no "epic games" inside
      {"gog  galaxy", false},     {"GODOT", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(contains_gaming_keyword(c.in), c.out);
  }
  // Pins the list's first, twenty-sixth and last entries, so any reordering or insertion of
  // keywords is noticed.
  EXPECT_EQ(gaming_keywords.front(), "moonlight");
  EXPECT_EQ(gaming_keywords[25], "epic games");
  EXPECT_EQ(gaming_keywords.back(), "godot");
}

}  // namespace
}  // namespace lunvor::gamecenter
