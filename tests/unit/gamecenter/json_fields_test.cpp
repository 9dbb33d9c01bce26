/*
 * Checks JsonTextFields, which pulls the text values of named top-level members out of a JSON
 * object into a fixed-size array, against json::parse as the reference. The reader must succeed
 * exactly when json::parse yields an object. The second test writes Epic and GOG launcher files
 * holding an extra member that the scanners pass over. It then checks that both scanners keep the
 * files exactly when json::parse accepts them, covering nesting depth, number range, surrogate
 * escapes and bad literals.
 */
#include "gamecenter/json_fields.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "fixture.h"
#include "gamecenter/epic_scanner.h"
#include "gamecenter/gog_scanner.h"
#include "json/json.h"

namespace lunvor::gamecenter {
namespace {

using testing::slugs_of;
using testing::TempTree;

// The two values are for "a" and "b", in that order, and an empty string means that no text was
// read. The last member of a name decides the result even when it is not a string: {"a":"x","a":5}
// leaves "a" empty. Only top-level members count, so the "a" inside "c" is ignored.
TEST(JsonTextFields, TextsOfTheLastMemberOfEachName) {
  struct Case {
    std::string text;
    bool ok;
    std::array<std::string, 2> values;
  } cases[] = {
      {R"({"a":"x","b":"y"})", true, {"x", "y"}},
      {R"( {"b":"y"} )", true, {"", "y"}},
      {R"({"a":"x","a":"z"})", true, {"z", ""}},
      {R"({"a":"x","a":5})", true, {"", ""}},
      {R"({"a":5,"a":" x "})", true, {" x ", ""}},
      {R"({"a":"\u00e9\ud83d\ude00\n","c":{"a":"inner"}})", true, {"\u00e9\U0001F600\n", ""}},
      {R"({"\u0061":"escaped name"})", true, {"escaped name", ""}},
      {R"({"a":null,"b":["y"]})", true, {"", ""}},
      {"{}", true, {"", ""}},
      {R"(["a","x"])", false, {}},
      {R"("a")", false, {}},
      {R"({"a":"x"} {})", false, {}},
      {R"({"a":"x",})", false, {}},
      {R"({"a":"x")", false, {}},
  };
  // The same reader and the same values array serve every case. The expectations show that each
  // successful read resets both slots: after "x" and "y" were read, {"b":"y"} expects "a" to be
  // empty.
  JsonTextFields fields({"a", "b"});
  std::array<std::string, 2> values;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // When a read fails, the values are not compared, so this test fixes nothing about what
    // read_text leaves in them on false.
    ASSERT_EQ(fields.read_text(c.text, values), c.ok);
    auto tree = json::parse(c.text);
    // The reference is "parses and is an object". A top-level array or string, trailing text, a
    // trailing comma and an unclosed object are therefore refused by both readers.
    EXPECT_EQ(tree && tree->is_object(), c.ok);
    if (c.ok) {
      EXPECT_EQ(values, c.values);
    }
  }
}

// A value the scanners pass over is still checked: a launcher file is taken
// exactly when the JSON module's tree reader reads it.
TEST(JsonTextFields, LauncherFilesRefusedWhereTheTreeReaderRefusesThem) {
  // nested(n) gives n levels of empty arrays, for example nested(3) is "[[[]]]".
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  struct Case {
    std::string name;
    // The passed-over value, given how many levels may still open where it stands.
    std::function<std::string(int)> value;
    // taken means that json::parse accepts each of the three file texts and that all three games
    // are reported.
    bool taken;
  } cases[] = {
      {"plain values", [](int) { return R"([1,-2.5e3,true,null,{"k":"v"}])"; }, true},
      {"nesting to the limit", [&](int left) { return nested(left); }, true},
      {"nesting one level deeper", [&](int left) { return nested(left + 1); }, false},
      {"number too large for a double", [](int) { return "[1e400]"; }, false},
      {"negative number too large", [](int) { return R"({"n":-1e309})"; }, false},
      {"number too small is zero", [](int) { return "1e-400"; }, true},
      {"huge integer", [](int) { return "18446744073709551616"; }, true},
      {"lone leading surrogate", [](int) { return R"("\ud800")"; }, false},
      {"lone trailing surrogate", [](int) { return R"(["\udc00"])"; }, false},
      {"leading surrogate then text", [](int) { return R"("\ud800\u0041")"; }, false},
      {"surrogate pair", [](int) { return R"("\ud83d\ude00")"; }, true},
      {"invalid escape", [](int) { return R"("\x")"; }, false},
      {"surrogate in a key", [](int) { return R"({"\udfff":1})"; }, false},
      {"bad literal", [](int) { return "nul"; }, false},
  };
  // Each case gets a fresh TempTree, so files from one case never reach another case's scan.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    // Top-level members may open 127 more levels; members of list entries 126.
    std::string item = R"({"DisplayName":"Item","Other":)" + c.value(127) + R"(,"AppName":"item"})";
    // The list file places the value twice, once as a list entry itself and once as a member of
    // the entry that carries app_name. A bad value is therefore tried in both positions.
    std::string list = "[" + c.value(126) + R"(,{"title":"Listed","x":)" + c.value(126) +
                       R"(,"app_name":"listed"}])";
    // The GOG info file's gameId "1" yields the slug gog-1.
    std::string info = R"({"name":"Info","x":)" + c.value(127) + R"(,"gameId":"1"})";
    tree.file("epic/a.item", item);
    tree.file("epic/installed.json", list);
    tree.file("gog/Game/goggame-1.info", info);
    // Before scanning, the premise is confirmed: each file text parses exactly when the case
    // expects it to be taken.
    for (const auto& text : {item, list, info}) EXPECT_EQ(json::parse(text).has_value(), c.taken);

    // One SeenSlugs set is passed to both scans, so the Epic and GOG results share it.
    SeenSlugs seen;
    std::vector<DiscoveredGame> games;
    scan_epic_roots({tree.path("epic")}, seen, games);
    scan_gog_roots({tree.path("gog")}, seen, games);
    std::vector<std::string> expected;
    // The expected order puts the installed.json entry before the .item file, then GOG. When a
    // case is not taken, the list stays empty: a single bad value costs the whole file, not just
    // that member.
    if (c.taken) expected = {"epic-listed", "epic-item", "gog-1"};
    EXPECT_EQ(slugs_of(games), expected);
  }
}

}  // namespace
}  // namespace lunvor::gamecenter
