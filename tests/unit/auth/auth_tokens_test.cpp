/*
 * Checks that AuthTokens is written as compact JSON with its four fields in declared order and
 * read back unchanged. It also checks that the two readers refuse the same bad inputs.
 * read_auth_tokens works on text and adds "at line L column C" to its messages.
 * auth_tokens_from_value works on an already parsed json value and gives the bare message. The two
 * routes differ on a few inputs, such as a duplicate key or a five-element array.
 */
#include "auth/auth_tokens.h"

#include <gtest/gtest.h>

#include <limits>

using lunvor::auth_tokens_from_value;
using lunvor::AuthTokens;
using lunvor::read_auth_tokens;
using lunvor::write_auth_tokens;
namespace json = lunvor::json;

TEST(AuthTokens, WrittenCompactInFieldOrderAndReadBack) {
  AuthTokens t{"https://home.example:8443/", "a\"b\\c\n\x01/\u00e9", "r", -42};
  std::string text = write_auth_tokens(t);
  EXPECT_EQ(text, R"({"server_url":"https://home.example:8443/","access_token":"a\"b\\c\n\u0001/)"
                  "\u00e9"
                  R"(","refresh_token":"r","expires_at_timestamp":-42})");
  EXPECT_EQ(*read_auth_tokens(text), t);
  EXPECT_EQ(*auth_tokens_from_value(*json::parse(text)), t);
  // Empty strings and the lowest int64 must survive a write and read too.
  AuthTokens extreme{"", "", "", std::numeric_limits<int64_t>::min()};
  EXPECT_EQ(*read_auth_tokens(write_auth_tokens(extreme)), extreme);
}

// The same inputs through the text reader (with positions) and through an
// already parsed value (without); "" means the input is a valid record.
TEST(AuthTokens, ReadingErrors) {
  // The expires_at_timestamp value is left off so that each case can append its own value: valid,
  // fractional, quoted or out of range.
  const std::string rest = R"("access_token":"a","refresh_token":"r","expires_at_timestamp":)";
  // from_text and from_value hold the expected error of each route, and "" means the input must be
  // accepted. For example, the duplicate server_url case fails from text but is accepted from a
  // parsed value.
  struct Case {
    std::string text, from_text, from_value;
  } cases[] = {
      {R"({"server_url":"u",)" + rest + "7}", "", ""},
      {R"({"x":[{}],"server_url":"u",)" + rest + R"(7,"y":null})", "", ""},
      {R"(["u","a","r",7])", "", ""},
      {R"({"server_url":"u","access_token":"a","expires_at_timestamp":1})",
       "missing field `refresh_token` at line 1 column 62", "missing field `refresh_token`"},
      {R"({"server_url":"u","server_url":"v",)" + rest + "1}",
       "duplicate field `server_url` at line 1 column 31", ""},
      {R"({"server_url":5,)" + rest + "1}",
       "invalid type: integer `5`, expected a string at line 1 column 16",
       "invalid type: integer `5`, expected a string"},
      {R"({"server_url":null,)" + rest + "1}",
       "invalid type: null, expected a string at line 1 column 19",
       "invalid type: null, expected a string"},
      {R"({"server_url":"u",)" + rest + "1.5}",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 84",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"server_url":"u",)" + rest + R"("1"})",
       "invalid type: string \"1\", expected i64 at line 1 column 84",
       "invalid type: string \"1\", expected i64"},
      {R"({"server_url":"u",)" + rest + "9223372036854775808}",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 100",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"server_url":"u",)" + rest + "-9223372036854775809}",
       "invalid type: floating point `-9223372036854775808.0`, expected i64 at line 1 column 101",
       "invalid type: floating point `-9223372036854775808.0`, expected i64"},
      {R"(["u","a","r"])",
       "invalid length 3, expected struct AuthTokens with 4 elements at line 1 column 13",
       "invalid length 3, expected struct AuthTokens with 4 elements"},
      {R"([])", "invalid length 0, expected struct AuthTokens with 4 elements at line 1 column 2",
       "invalid length 0, expected struct AuthTokens with 4 elements"},
      {R"(["u","a","r",1,2])", "trailing characters at line 1 column 16",
       "invalid length 5, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct AuthTokens at line 1 column 4",
       "invalid type: boolean `true`, expected struct AuthTokens"},
      {R"("tok")", "invalid type: string \"tok\", expected struct AuthTokens at line 1 column 5",
       "invalid type: string \"tok\", expected struct AuthTokens"},
      {"null", "invalid type: null, expected struct AuthTokens at line 1 column 4",
       "invalid type: null, expected struct AuthTokens"},
      {"12", "invalid type: integer `12`, expected struct AuthTokens at line 1 column 2",
       "invalid type: integer `12`, expected struct AuthTokens"},
  };
  // Every case is valid JSON, so json::parse must succeed before the value route is tried. The
  // ternaries turn a success into "" so that successes and errors compare against one table
  // column.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto from_text = read_auth_tokens(c.text);
    EXPECT_EQ(from_text ? "" : from_text.error(), c.from_text);
    auto value = json::parse(c.text);
    ASSERT_TRUE(value.has_value()) << value.error();
    auto from_value = auth_tokens_from_value(*value);
    EXPECT_EQ(from_value ? "" : from_value.error(), c.from_value);
  }
  // Text that is not JSON at all is refused by the text reader.
  EXPECT_EQ(read_auth_tokens("not json").error(), "expected ident at line 1 column 2");
}
