// TokenManager against the in-memory credential store: what it writes, where,
// and which entry a load picks.

#include "auth/token_manager.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "../../support/fake_desktop.h"

namespace lunvor {
namespace {

using testing::MemoryCredentialStore;

// The same text serves as the credential account and as the server_url inside the records.
constexpr std::string_view kUrl = "https://home.example.org";

// Builds a record with fixed tokens, where the URL and the expiry can be overridden.
AuthTokens record(std::string url = std::string(kUrl), int64_t expires = 1767225600) {
  return {std::move(url), "access-1", "refresh-1", expires};
}

// One store call makes exactly one entry, keyed by the pair ("Lunvor", url). Its value is the
// compact JSON of the record: the quote, backslash and newline are escaped, while é stays raw.
TEST(TokenManager, StoresCompactJsonUnderLunvorAndReadsItBack) {
  MemoryCredentialStore store;
  TokenManager manager(store);
  const AuthTokens tokens{std::string(kUrl), "a\"b\\c", "r/é\n", -42};
  ASSERT_TRUE(manager.store_tokens_in_keychain(tokens).has_value());

  ASSERT_EQ(store.entries.size(), 1u);
  const auto& [key, text] = *store.entries.begin();
  EXPECT_EQ(key, std::make_pair(std::string("Lunvor"), std::string(kUrl)));
  EXPECT_EQ(text, R"({"server_url":"https://home.example.org","access_token":"a\"b\\c",)"
                  R"("refresh_token":"r/é\n","expires_at_timestamp":-42})");
  EXPECT_EQ(manager.load_tokens_from_keychain(kUrl), tokens);
}

// Lookup compares the account text exactly, so a trailing slash, an upper-case scheme or a leading
// space all miss. Storing under the slash form adds a second entry instead of replacing the first.
TEST(TokenManager, AccountIsTheUrlTextExactly) {
  MemoryCredentialStore store;
  TokenManager manager(store);
  ASSERT_TRUE(manager.store_tokens_in_keychain(record()).has_value());
  EXPECT_EQ(manager.load_tokens_from_keychain("https://home.example.org/"), std::nullopt);
  EXPECT_EQ(manager.load_tokens_from_keychain("HTTPS://home.example.org"), std::nullopt);
  EXPECT_EQ(manager.load_tokens_from_keychain(" https://home.example.org"), std::nullopt);

  ASSERT_TRUE(manager.store_tokens_in_keychain(record("https://home.example.org/")).has_value());
  EXPECT_EQ(store.entries.size(), 2u);
  EXPECT_EQ(manager.load_tokens_from_keychain("https://home.example.org/"),
            record("https://home.example.org/"));
}

// A fresh store for each value keeps one iteration's entry from answering the next lookup.
TEST(TokenManager, KeepsTheWholeSigned64BitRange) {
  for (int64_t expires : {int64_t{0}, int64_t{-1}, int64_t{LLONG_MIN}, int64_t{LLONG_MAX}}) {
    SCOPED_TRACE(expires);
    MemoryCredentialStore store;
    TokenManager manager(store);
    ASSERT_TRUE(manager.store_tokens_in_keychain(record(std::string(kUrl), expires)).has_value());
    EXPECT_EQ(manager.load_tokens_from_keychain(kUrl), record(std::string(kUrl), expires));
  }
}

// The table checks the order of lookup. The Lunvor entry is used when it reads as a record in
// either the object form, where unknown keys are skipped, or the four-element array form. Any
// failure to read it, whether empty, not JSON, a missing or duplicate field, a wrong length or a
// wrong type, falls back to the Tessarine entry. nullopt comes only when neither entry reads.
TEST(TokenManager, LoadPicksLunvorThenTessarineThenNothing) {
  const std::string valid_a =
      R"({"server_url":"https://home.example.org","access_token":"A","refresh_token":"rA",)"
      R"("expires_at_timestamp":1})";
  const std::string valid_b =
      R"({"server_url":"https://elsewhere.example","access_token":"B","refresh_token":"rB",)"
      R"("expires_at_timestamp":2})";
  const AuthTokens a{"https://home.example.org", "A", "rA", 1};
  const AuthTokens b{"https://elsewhere.example", "B", "rB", 2};
  const struct {
    const char* name;
    std::optional<std::string> lunvor, tessarine;
    std::optional<AuthTokens> expected;
  } cases[] = {
      {"no entries", std::nullopt, std::nullopt, std::nullopt},
      {"lunvor only", valid_a, std::nullopt, a},
      {"lunvor wins over tessarine", valid_a, valid_b, a},
      {"tessarine only", std::nullopt, valid_b, b},
      {"lunvor not json", "not json", valid_b, b},
      {"lunvor empty", "", valid_b, b},
      {"neither valid", "{", "[1,2]", std::nullopt},
      {"extra key is skipped",
       R"({"server_url":"u","extra":{"x":[1,null]},"access_token":"A","refresh_token":"r",)"
       R"("expires_at_timestamp":5,"more":true})",
       std::nullopt, AuthTokens{"u", "A", "r", 5}},
      {"missing refresh_token", R"({"server_url":"u","access_token":"A","expires_at_timestamp":5})",
       valid_b, b},
      {"duplicate field",
       R"({"server_url":"u","access_token":"A","access_token":"X","refresh_token":"r",)"
       R"("expires_at_timestamp":5})",
       valid_b, b},
      {"array form", R"(["u","A","r",-7])", std::nullopt, AuthTokens{"u", "A", "r", -7}},
      {"array of three", R"(["u","A","r"])", valid_b, b},
      {"array of five", R"(["u","A","r",1,2])", valid_b, b},
      {"expiry as text", R"(["u","A","r","5"])", valid_b, b},
      {"expiry with fraction", R"(["u","A","r",5.5])", valid_b, b},
      {"null token", R"(["u",null,"r",5])", valid_b, b},
      {"not a record", "42", valid_b, b},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryCredentialStore store;
    // Both entries sit under the same account, kUrl, and differ only in service name.
    if (c.lunvor) store.entries[{"Lunvor", std::string(kUrl)}] = *c.lunvor;
    if (c.tessarine) store.entries[{"Tessarine", std::string(kUrl)}] = *c.tessarine;
    TokenManager manager(store);
    // The record comes back as stored, its own server_url included.
    EXPECT_EQ(manager.load_tokens_from_keychain(kUrl), c.expected);
  }
}

// Storing twice leaves exactly two entries, so the second store replaced the Lunvor entry instead
// of adding one. The Tessarine entry stays untouched, and the load returns the Lunvor record
// because Lunvor is read first.
TEST(TokenManager, NeverWritesTessarine) {
  MemoryCredentialStore store;
  const std::string old_entry = R"(["https://home.example.org","old","old",0])";
  store.entries[{"Tessarine", std::string(kUrl)}] = old_entry;
  TokenManager manager(store);
  ASSERT_TRUE(manager.store_tokens_in_keychain(record()).has_value());
  ASSERT_TRUE(manager.store_tokens_in_keychain(record()).has_value());
  EXPECT_EQ((store.entries[{"Tessarine", std::string(kUrl)}]), old_entry);
  EXPECT_EQ(store.entries.size(), 2u);
  EXPECT_EQ(manager.load_tokens_from_keychain(kUrl), record());
}

// A failing store passes its message through unchanged. On load the failure becomes nullopt, the
// same result as having no entry.
TEST(TokenManager, StoreGivesTheStoreMessageAndLoadGivesAbsence) {
  MemoryCredentialStore store;
  store.fail_with = "The credential store is locked";
  TokenManager manager(store);
  Result<void> stored = manager.store_tokens_in_keychain(record());
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error(), "The credential store is locked");
  EXPECT_EQ(manager.load_tokens_from_keychain(kUrl), std::nullopt);
}

}  // namespace
}  // namespace lunvor
