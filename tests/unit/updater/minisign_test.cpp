// The minisign check against keys and signatures that the minisign tool makes.

#include "updater/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <functional>

#include "release_kit.h"

namespace lunvor::updater {
namespace {

using namespace testing;

/// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& file, size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::stringstream in(file);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string line_of(const std::string& file, size_t index) {
  std::stringstream in(file);
  std::string l;
  for (size_t i = 0; i <= index; ++i) std::getline(in, l);
  return l;
}

/// The signature line with its first two bytes (the algorithm) replaced.
std::string with_algorithm(const std::string& file, const std::string& algorithm) {
  std::string raw = *base64_decode(line_of(file, 1));
  raw.replace(0, 2, algorithm);
  return with_line(file, 1, base64(raw));
}

class MinisignCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    key = make_key_pair(dir.path(), "release");
    other = make_key_pair(dir.path(), "other");
    file = dir / "lunvor-desktop_2.51.0_linux-x86_64.tar.gz";
    std::string content;
    for (int i = 0; i < 200000; ++i) content += static_cast<char>('a' + i % 26);
    write_text(file, content);
    prehashed = sign(key, file);
    legacy = sign(key, file, true, ".legacy.minisig");
    by_other = sign(other, file, false, ".other.minisig");
  }

  /// Checks `signature_text` for the file with content `content` (the signed
  /// file when empty) through a file descriptor, as a download is checked.
  Result<void> check(const std::string& signature_text, const std::string& public_text,
                     const std::string& content = {}) {
    fs::path target = file;
    if (!content.empty()) {
      target = dir / "altered";
      write_text(target, content);
    }
    auto public_key = read_minisign_key(public_text);
    if (!public_key) return fail(public_key.error());
    auto signature = read_minisign_signature(signature_text);
    if (!signature) return fail(signature.error());
    int fd = open(target.c_str(), O_RDONLY);
    auto result = verify_minisign(fd, *public_key, *signature, 1 << 30);
    close(fd);
    return result;
  }

  TempDir dir;
  KeyPair key, other;
  fs::path file;
  std::string prehashed, legacy, by_other;
};

TEST_F(MinisignCheck, Table) {
  std::string altered = read_text(file);
  altered[123456] ^= 0x01;
  struct Case {
    const char* name;
    std::function<Result<void>()> run;
    const char* error;  // empty: verifies
  };
  const std::string pub = key.public_text();
  std::vector<Case> cases = {
      {"valid prehashed", [&] { return check(prehashed, pub); }, ""},
      {"valid legacy", [&] { return check(legacy, pub); }, ""},
      {"signed by another key", [&] { return check(by_other, pub); }, "another key"},
      {"other key's id put on a valid signature",
       [&] {
         std::string raw = *base64_decode(line_of(prehashed, 1));
         std::string other_raw = *base64_decode(line_of(by_other, 1));
         raw.replace(2, 8, other_raw.substr(2, 8));
         return check(with_line(prehashed, 1, base64(raw)), pub);
       },
       "another key"},
      {"altered archive byte, prehashed", [&] { return check(prehashed, pub, altered); },
       "does not match"},
      {"altered archive byte, legacy", [&] { return check(legacy, pub, altered); },
       "does not match"},
      {"altered trusted comment",
       [&] { return check(with_line(prehashed, 2, "trusted comment: file:evil.tar.gz"), pub); },
       "trusted comment"},
      {"altered global signature",
       [&] { return check(with_line(prehashed, 3, line_of(legacy, 3)), pub); }, "trusted comment"},
      {"prehashed signature relabelled legacy",
       [&] { return check(with_algorithm(prehashed, "Ed"), pub); }, "does not match"},
      {"unknown algorithm", [&] { return check(with_algorithm(prehashed, "EX"), pub); },
       "unknown algorithm"},
      {"truncated signature file",
       [&] { return check(prehashed.substr(0, prehashed.find("trusted comment:")), pub); },
       "not a minisign signature file"},
      {"signature line cut short",
       [&] { return check(with_line(prehashed, 1, line_of(prehashed, 1).substr(0, 40)), pub); },
       "malformed"},
      {"signature line not Base64",
       [&] { return check(with_line(prehashed, 1, std::string(100, '*')), pub); }, "malformed"},
      {"global signature missing", [&] { return check(with_line(prehashed, 3, ""), pub); },
       "malformed"},
      {"empty signature file", [&] { return check("", pub); }, "not a minisign signature file"},
      {"public key file malformed",
       [&] { return check(prehashed, "untrusted comment: x\nRWQ=\n"); }, "not a minisign"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<void> result = c.run();
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
    }
  }
}

TEST_F(MinisignCheck, InMemoryContentAgreesWithFileCheck) {
  auto public_key = read_minisign_key(key.public_text());
  ASSERT_TRUE(public_key);
  std::string content = read_text(file);
  for (const std::string* text : {&prehashed, &legacy}) {
    auto signature = read_minisign_signature(*text);
    ASSERT_TRUE(signature);
    EXPECT_TRUE(verify_minisign(std::string_view(content), *public_key, *signature));
    content.push_back('x');
    EXPECT_FALSE(verify_minisign(std::string_view(content), *public_key, *signature));
    content.pop_back();
  }
}

}  // namespace
}  // namespace lunvor::updater
