/*
 * Tests for the JSON tree reader parse(), the keep-nothing checker Reader::check_value(), the
 * compact writer write() and append_quoted(), and the typed helpers that turn a Value into a
 * string, bool, i64 or string list. Refusals are compared as whole message texts, each ending in
 * "at line L column C". Written text is usually parsed back, so reader and writer are checked
 * against each other. kMaxDepth is shared by the depth tests of both readers.
 */
#include <gtest/gtest.h>

#include <limits>

#include "json/json.h"
#include "json/reader.h"

using namespace lunvor::json;

// Texts that read into a tree, shown by the compact text the writer gives back.
TEST(JsonParse, ValuesReadBackCompact) {
  // Each text is paired with the compact text write() makes of it. A duplicate key keeps its first
  // place but its last value, so "b" stays first and is written as 2. A number outside both int64
  // and uint64 becomes a double and is written with ".0", as 18446744073709551616 and
  // -9223372036854775809 show.
  struct Case {
    std::string text, written;
  } cases[] = {
      {" \t\r\n[ 1 , -2 , 3.5 , true , false , null ] ", "[1,-2,3.5,true,false,null]"},
      {R"({"b":1,"a":{"c":[]},"b":2})", R"({"b":2,"a":{"c":[]}})"},
      {"0", "0"},
      {"-0", "0"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "18446744073709551616.0"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9223372036854775808.0"},
      {"1E2", "100.0"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"0.1e1", "1.0"},
      {"123456789012345678901234567890e-10", "12345678901234567168.0"},
      {"1e300", "1e+300"},
      {"1e-99999999999999", "0.0"},
      {R"("\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\")", "\"é😀/\\b\\f\\n\\r\\t\\\"\\\\\""},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", "\"é€😀\""},
      {"{}", "{}"},
      {"[[[]]]", "[[[]]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(write(*v), c.written);
  }
}

// Integer kinds: values that fit int64 are Int, larger ones up to uint64 max are UInt, and
// anything beyond, or written with a fraction, is Double.
TEST(JsonParse, IntegerKinds) {
  EXPECT_EQ(parse("9223372036854775807")->kind(), Value::Kind::Int);
  EXPECT_EQ(parse("9223372036854775808")->kind(), Value::Kind::UInt);
  EXPECT_EQ(parse("-9223372036854775808")->as_int(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(parse("18446744073709551616")->kind(), Value::Kind::Double);
  EXPECT_EQ(parse("1.0")->kind(), Value::Kind::Double);
  // A uint64_t that fits in int64 is still stored as Int, so the kind does not depend on the C++
  // type passed in.
  EXPECT_EQ(Value(uint64_t{5}).kind(), Value::Kind::Int);
}

TEST(JsonParse, ErrorsCarryReaderPosition) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trUe", "expected ident at line 1 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"\f[]", "expected value at line 1 column 1"},
      {"[\n1,\n\n+1]", "expected value at line 4 column 1"},
      {"[1]\n", ""},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {".5", "expected value at line 1 column 1"},
      {"1e309", "number out of range at line 1 column 5"},
      {"-1e309", "number out of range at line 1 column 6"},
      {"[1e99999999999]", "number out of range at line 1 column 13"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uzzzz\"", "invalid escape at line 1 column 7"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    // An empty expected message means the text must be accepted; "[1]\n" shows that a trailing
    // newline is allowed after the value.
    if (c.error.empty()) {
      EXPECT_TRUE(v.has_value()) << v.error();
    } else {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error(), c.error);
    }
  }
}

// Exactly kMaxDepth levels are accepted, and the next opener is refused at its own column,
// kMaxDepth + 1.
TEST(JsonParse, DepthIsLimited) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse(nested(kMaxDepth)).has_value());
  EXPECT_EQ(parse(nested(kMaxDepth + 1)).error(),
            "recursion limit exceeded at line 1 column " + std::to_string(kMaxDepth + 1));
  // A million unclosed openers of either kind must be refused rather than crash the reader.
  EXPECT_FALSE(parse(std::string(1'000'000, '[')).has_value());
  EXPECT_FALSE(parse(std::string(1'000'000, '{')).has_value());
}

// check_value() builds nothing but refuses what parse() refuses, nested
// anywhere, with the same message.
TEST(JsonCheckValue, RefusesWhatParseRefuses) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  // The cases straddle the depth limit both bare and under an object key, so check_value() must
  // count depth as parse() does. Several cases are accepted by parse(), among them an underflow to
  // zero, a too-large integer, a surrogate pair and duplicate keys, so acceptance must match too,
  // not just refusal.
  const std::string cases[] = {
      R"({"a":[1,{"b":1e309}]})",
      R"({"a":[1e-400,-0,18446744073709551616,{"b":-1e308}]})",
      R"({"a":"x","b":{"c":"\udc00"}})",
      R"([{"a":"\ud800x"}])",
      R"([{"a":"\ud83d\ude00"},"\u00e9"])",
      R"({"a":1,"a":[],"a":"last"})",
      R"({"a":)" + nested(kMaxDepth - 1) + "}",
      R"({"a":)" + nested(kMaxDepth) + "}",
      nested(kMaxDepth),
      nested(kMaxDepth + 1),
      R"({"a":{"b":[true,false,null,"x"]},"c":nul})",
      R"({"a":{"b":1,}})",
  };
  for (const auto& text : cases) {
    // Only the first 60 characters go into the trace, so the deep cases stay readable.
    SCOPED_TRACE(text.substr(0, 60));
    auto tree = parse(text);
    Reader reader(text);
    auto checked = reader.check_value();
    // end() is called only after a checked value, just as parse() refuses trailing text only after
    // reading one.
    if (checked) checked = reader.end();
    EXPECT_EQ(checked.has_value(), tree.has_value());
    if (!tree) {
      EXPECT_EQ(checked.error(), tree.error());
    }
  }
}

// Objects keep insertion order. A repeated key overwrites in place, so the object stays at 100
// members, k7 at index 7 holds "again", and k99 at index 99 becomes null.
TEST(JsonParse, LargeObjectsKeepLastValueInFirstPlace) {
  std::string text = "{";
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k7\":\"again\",\"k99\":null}";
  auto v = parse(text);
  ASSERT_TRUE(v.has_value()) << v.error();
  ASSERT_EQ(v->as_object().size(), 100u);
  EXPECT_EQ(v->as_object()[7].second, Value("again"));
  EXPECT_TRUE(v->as_object()[99].second.is_null());
  EXPECT_EQ(*v->find("k50"), Value(50));
}

// Every character below U+0020, the quotation mark and the backslash are
// replaced; everything else, "/" and U+007F included, is copied.
TEST(JsonWrite, EscapingTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {std::string("\b\t\n\f\r", 5), R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"a/b\x7f", "\"a/b\x7f\""},
      {"Grüße 🎮 \xe2\x80\xa8", "\"Grüße 🎮 \xe2\x80\xa8\""},
      {"Title \"Q\" \\ \t\x1b /ü", R"("Title \"Q\" \\ \t\u001b /ü")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // out starts as "x" to show that append_quoted() appends and keeps what is already there.
    std::string out = "x";
    append_quoted(out, c.in);
    EXPECT_EQ(out, "x" + c.out);
    // What is written reads back as the same text.
    EXPECT_EQ(parse(c.out)->as_string(), c.in);
  }
}

// Texts are searched for bytes to replace in blocks and words: every
// position in texts of every length, up to a few blocks, must be seen.
TEST(JsonWrite, EscapesAtEveryPositionOfEveryLength) {
  const std::string filler = "Grüße aus der Spielesammlung 🎮 / \x7f und mehr Text!";
  // A byte starts a character unless it is a UTF-8 continuation byte (10xxxxxx); the end of the
  // text also counts as a boundary.
  auto boundary = [&](size_t at) {
    return at == filler.size() || (static_cast<unsigned char>(filler[at]) & 0xC0) != 0x80;
  };
  for (size_t length = 0; length <= filler.size(); ++length) {
    if (!boundary(length)) continue;  // keep the text UTF-8
    for (char special : {'\0', '\n', '\x1f', '"', '\\', ' '}) {
      for (size_t at = 0; at < length; ++at) {
        // Only a one-byte character is replaced, since both `at` and `at + 1` are boundaries, so
        // the text stays valid UTF-8.
        if (!boundary(at) || !boundary(at + 1)) continue;
        SCOPED_TRACE(std::to_string(length) + " " + std::to_string(special) + " at " +
                     std::to_string(at));
        // A second byte to replace before it, so that the search also
        // resumes right after a replaced byte.
        std::string in = filler.substr(0, length);
        size_t extra = 0;
        // The byte before is replaced by a quotation mark only when it is itself a one-byte
        // character; the quote costs one extra byte of output.
        if (at > 0 && boundary(at - 1)) {
          in[at - 1] = '"';
          extra = 1;
        }
        in[at] = special;
        extra += special == ' ' ? 0 : special == '\0' || special == '\x1f' ? 5 : 1;
        std::string out;
        append_quoted(out, in);
        auto back = parse(out);
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(back->as_string(), in);
        EXPECT_EQ(out.size(), in.size() + 2 + extra);
      }
    }
  }
}

// set() on a key already present replaces its value in its first place, so "ok" is written first,
// as false.
TEST(JsonWrite, CompactValues) {
  Value v;
  v.set("ok", true);
  v.set("n", Value(Array{Value(0), Value(std::numeric_limits<uint32_t>::max()), Value(-3),
                         Value(uint64_t{18446744073709551615u}), Value(2.5), Value(nullptr)}));
  v.set("s", "");
  v.set("ok", false);
  EXPECT_EQ(write(v), R"({"ok":false,"n":[0,4294967295,-3,18446744073709551615,2.5,null],"s":""})");
  // A non-finite double has no JSON form and is written as null.
  EXPECT_EQ(write(Value(std::numeric_limits<double>::infinity())), "null");
}

// describe() names a value as it appears in error messages. Doubles always show a fraction, so 1e3
// becomes `1000.0`; strings are quoted and escaped; arrays and objects are named only by kind.
TEST(JsonDescribe, FoundParts) {
  struct Case {
    std::string text, found;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"1e3", "floating point `1000.0`"},
      {R"("x\"y")", R"(string "x\"y")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(*parse(c.text)), c.found);
  }
  EXPECT_EQ(invalid_type(Value(nullptr), "a string"), "invalid type: null, expected a string");
}

// The typed helpers tell a wrong kind ("invalid type") apart from a right kind out of range
// ("invalid value"). string_list_from() passes on the error of its first bad element.
TEST(JsonTyped, ParsedValues) {
  EXPECT_EQ(*string_from(Value("a")), "a");
  EXPECT_EQ(string_from(Value(1)).error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(bool_from(Value(1)).error(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(*i64_from(*parse("-9223372036854775808")), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(i64_from(*parse("9223372036854775808")).error(),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(i64_from(Value(1.5)).error(), "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(string_list_from(*parse(R"(["a",1])")).error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(string_list_from(Value("a")).error(),
            "invalid type: string \"a\", expected a sequence");
  EXPECT_EQ(*string_list_from(*parse(R"(["a","b"])")), (std::vector<std::string>{"a", "b"}));
}
