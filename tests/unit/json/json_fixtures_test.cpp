// A sweep over small JSON files: every y_* file must be read, every n_* file
// refused, and no file may crash any of the readers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "auth/auth_tokens.h"
#include "gamecenter/launch_payload.h"
#include "platform/json.h"

namespace fs = std::filesystem;
using namespace lunvor;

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
