/*
 * Table test for read_launch_payload, which turns a JSON text into a LaunchPayload or an error
 * message. Each case pins either the exact payload or the exact error text, including its line and
 * column. The cases cover the object form and the positional array form, duplicate and
 * case-differing field names, the env_vars map and skipped unknown values. They also cover the
 * errors for wrong types, bad syntax, number range, escapes and truncated input.
 */
#include "gamecenter/launch_payload.h"

#include <gtest/gtest.h>

using lunvor::gamecenter::LaunchPayload;
using lunvor::gamecenter::read_launch_payload;

namespace {

// Builds a payload from a default-constructed one by letting the lambda set only the fields a case
// cares about, so every other field keeps its default. The auto parameter makes this a function
// template, so each case's lambda gets its own instantiation.
LaunchPayload with(auto&& fill) {
  LaunchPayload p;
  fill(p);
  return p;
}

}  // namespace

// Each text either gives exactly `payload` or fails with exactly `error`.
TEST(LaunchPayload, ReaderTable) {
  // payload is compared only when error is empty; the failing cases leave it default-constructed.
  struct Case {
    std::string text;
    std::string error;
    LaunchPayload payload;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0", {}},
      {"   ", "EOF while parsing a value at line 1 column 3", {}},
      {"null", "invalid type: null, expected struct LaunchPayload at line 1 column 4", {}},
      {R"({"launch_uri":null})", "invalid type: null, expected a string at line 1 column 19", {}},
      {R"({"store":"a","store":"b"})", "duplicate field `store` at line 1 column 21", {}},
      {R"({"store":"a","store":5})", "duplicate field `store` at line 1 column 21", {}},
      {R"({"store":"a","store"  :"b"})", "duplicate field `store` at line 1 column 23", {}},
      {R"(["a","b","c",{},"w","s","x"])", "trailing characters at line 1 column 25", {}},
      {R"(["a","b","c",{},"w","s",])", "trailing comma at line 1 column 25", {}},
      {"{}", "", {}},
      {"[]", "", {}},
      {" \t\n{}\r\n ", "", {}},
      {R"(["u"])", "", with([](auto& p) { p.launch_uri = "u"; })},
      {R"(["a","b","c",{"K":"v"},"w","s"])", "", with([](auto& p) {
         // The array form fills fields in declaration order, and this aggregate assignment follows
         // the same order, with the map as the fourth member. The earlier seven-entry case shows
         // that one entry beyond the last field is refused as trailing characters.
         p = {"a", "b", "c", {{"K", "v"}}, "w", "s"};
       })},
      {R"({"Store":"x","Store":"y","store":"z"})", "", with([](auto& p) { p.store = "z"; })},
      {R"({"env_vars":{"A":"1","B":"2","A":"3"}})", "", with([](auto& p) {
         // Inside env_vars a repeated key keeps its last value, so "A" ends as "3". A repeated
         // top-level field is an error instead. Field names are case-sensitive: the case before
         // shows "Store" ignored, even twice, with only "store" read.
         p.env_vars = {{"A", "3"}, {"B", "2"}};
       })},
      {R"({"st\u006fre":"\u00e9\ud83d\ude00"})", "", with([](auto& p) { p.store = "é😀"; })},
      {R"({"x":[1,{"y":1e999,"z":[[[]]]}],"store":"s","x":null})", "",
       with([](auto& p) { p.store = "s"; })},
      {R"({"env_vars":null})", "invalid type: null, expected a map at line 1 column 17", {}},
      {R"({"env_vars":{"A":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 19",
       {}},
      {R"({"env_vars":[]})", "invalid type: sequence, expected a map at line 1 column 13", {}},
      {"{}{}", "trailing characters at line 1 column 3", {}},
      {"{\n  \"store\": 5\n}",
       "invalid type: integer `5`, expected a string at line 3 column 0",
       {}},
      {"5", "invalid type: integer `5`, expected struct LaunchPayload at line 1 column 1", {}},
      {"-1.5e0 ",
       "invalid type: floating point `-1.5`, expected struct LaunchPayload at line 1 column 7",
       {}},
      {R"("x")",
       "invalid type: string \"x\", expected struct LaunchPayload at line 1 column 3",
       {}},
      {"x", "expected value at line 1 column 1", {}},
      {"nul", "EOF while parsing a value at line 1 column 3", {}},
      {"nulL", "expected ident at line 1 column 4", {}},
      {R"({"launch_uri":"a")", "EOF while parsing an object at line 1 column 17", {}},
      {R"([1.5])", "invalid type: floating point `1.5`, expected a string at line 1 column 5", {}},
      {R"(["a")", "EOF while parsing a list at line 1 column 4", {}},
      {R"({"store":"a" "b"})", "expected `,` or `}` at line 1 column 14", {}},
      {R"({"store" "a"})", "expected `:` at line 1 column 10", {}},
      {R"({"store":"a",})", "trailing comma at line 1 column 14", {}},
      {R"({1:"a"})", "key must be a string at line 1 column 2", {}},
      {R"({"x":[1,}})", "expected value at line 1 column 9", {}},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11", {}},
      {R"({"launch_uri":1e400})", "number out of range at line 1 column 19", {}},
      {R"({"launch_uri":01})", "invalid number at line 1 column 16", {}},
      {"{\"store\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12",
       {}},
      {R"({"store":"\x"})", "invalid escape at line 1 column 12", {}},
      {R"({"store":"\ud800"})", "unexpected end of hex escape at line 1 column 17", {}},
      {R"({"store":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 16", {}},
      {R"({"store":"\ud800\u0041"})",
       "lone leading surrogate in hex escape at line 1 column 22",
       {}},
      {R"({"store":"\u12)", "EOF while parsing a string at line 1 column 14", {}},
      {R"({"store":"ab)", "EOF while parsing a string at line 1 column 12", {}},
  };
  // Each case either succeeds with an equal payload or fails with a message equal to the table's
  // text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_launch_payload(c.text);
    if (c.error.empty()) {
      // On an unexpected failure the reader's message is printed, and ASSERT stops before *r would
      // be read from a failed result.
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, c.payload);
    } else {
      ASSERT_FALSE(r.has_value());
      // The message is compared verbatim, so any change in wording or in the reported column
      // breaks this test.
      EXPECT_EQ(r.error(), c.error);
    }
  }
}
