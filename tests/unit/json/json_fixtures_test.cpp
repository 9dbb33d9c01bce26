// A sweep over small JSON files: every y_* file must be read, every n_* file
// refused, and no file may crash any of the readers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "auth/auth_tokens.h"
#include "gamecenter/launch_payload.h"
#include "json/json.h"
#include "json/reader.h"

namespace fs = std::filesystem;
using namespace lunvor;

namespace {

/// A whole text read by check_value(), which keeps nothing.
Result<void> check_text(std::string_view text) {
  json::Reader reader(text);
  LUNVOR_TRY(reader.check_value());
  return reader.end();
}

template <typename T>
std::string error_of(const Result<T>& result) {
  return result ? std::string() : result.error();
}

}  // namespace

TEST(JsonFixtures, AcceptedOrRefusedWithoutCrash) {
  const fs::path dir = fs::path(LUNVOR_SOURCE_DIR) / "tests/fixtures/json";
  int accepted = 0, refused = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();

    auto value = json::parse(text);
    // Checking without keeping refuses exactly what the tree reader refuses.
    EXPECT_EQ(error_of(check_text(text)), error_of(value));
    if (name.starts_with("y_")) {
      ASSERT_TRUE(value.has_value()) << value.error();
      // What the writer makes of it reads back as the same tree.
      auto again = json::parse(json::write(*value));
      ASSERT_TRUE(again.has_value()) << again.error();
      EXPECT_EQ(*again, *value);
      ++accepted;
    } else {
      ASSERT_TRUE(name.starts_with("n_"));
      ASSERT_FALSE(value.has_value());
      EXPECT_NE(value.error().find(" at line "), std::string::npos) << value.error();
      ++refused;
    }
    // The typed readers either read or refuse; they never crash.
    (void)gamecenter::read_launch_payload(text);
    (void)read_auth_tokens(text);
  }
  EXPECT_GE(accepted, 20);
  EXPECT_GE(refused, 40);
}

// Values a typed reader throws away may nest without a depth limit.
TEST(JsonFixtures, DiscardedValuesNestDeeply) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto payload = gamecenter::read_launch_payload(R"({"x":)" + deep + R"(,"store":"s"})");
  ASSERT_TRUE(payload.has_value()) << payload.error();
  EXPECT_EQ(payload->store, "s");
  auto cut = gamecenter::read_launch_payload(R"({"x":)" + std::string(100000, '['));
  EXPECT_EQ(cut.error(), "EOF while parsing a list at line 1 column 100005");
}

// Every prefix of a document, and the document with each byte replaced by a
// few troublesome ones, is read or refused with a positioned message.
TEST(JsonFixtures, CutAndDamagedTextsAreRefusedCleanly) {
  const std::string doc = R"({"launch_uri":"steam://run/1","env_vars":{"A":"\u00e9\ud83d\ude00"},)"
                          R"("x":[1,-2.5e+3,true,false,null,{"k":[]}],"store":"macos_app"})";
  ASSERT_TRUE(json::parse(doc).has_value());
  ASSERT_TRUE(gamecenter::read_launch_payload(doc).has_value());
  auto check = [&](const std::string& text) {
    EXPECT_EQ(error_of(check_text(text)), error_of(json::parse(text)));
    for (const std::string& error :
         {error_of(json::parse(text)), error_of(gamecenter::read_launch_payload(text)),
          error_of(read_auth_tokens(text))}) {
      if (!error.empty()) {
        EXPECT_NE(error.find(" at line 1 column "), std::string::npos) << error;
      }
    }
  };
  for (size_t n = 0; n < doc.size(); ++n) {
    SCOPED_TRACE(n);
    check(doc.substr(0, n));
    EXPECT_FALSE(json::parse(doc.substr(0, n)).has_value());
    for (char c : {'\0', '"', '\\', '}', ']', ',', '\xff', '\x80'}) {
      std::string damaged = doc;
      damaged[n] = c;
      check(damaged);
    }
  }
}
