// The minisign check against keys and signatures that the minisign tool makes,
// strict Base64, and a differential table: each signature and key file is
// also given to `minisign -V`, and both must accept or refuse it alike.

#include "updater/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "release_kit.h"

namespace lunvor::updater {
namespace {

using namespace testing;

/// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& file, size_t index, const std::string& line) {
  // getline drops each line's final newline and the loop below writes one after every line, so the
  // result always ends in a line end even when the input did not; lines.at throws when the file
  // has fewer than index + 1 lines.
  std::vector<std::string> lines;
  std::stringstream in(file);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Reads index + 1 lines and keeps the last, so line_of(file, 1) is the second line: in a minisign
// signature file the Base64 signature line, and index 3 the global signature.
std::string line_of(const std::string& file, size_t index) {
  std::stringstream in(file);
  std::string l;
  for (size_t i = 0; i <= index; ++i) std::getline(in, l);
  return l;
}

/// The signature line with its first two bytes (the algorithm) replaced.
std::string with_algorithm(const std::string& file, const std::string& algorithm) {
  // The signature line must decode, since the result is dereferenced; only the two leading bytes
  // change and the rest of the decoded line is re-encoded as it was, so "Ed" relabels a prehashed
  // signature as legacy and "EX" names no known algorithm.
  std::string raw = *base64_decode(line_of(file, 1));
  raw.replace(0, 2, algorithm);
  return with_line(file, 1, base64(raw));
}

// Each test gets a fresh temporary directory with two key pairs and one signed archive, signed
// three ways: prehashed by the release key, legacy by the release key, and prehashed by the other
// key.
class MinisignCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 0 on first initialisation and 1 when already initialised, so only a
    // negative result fails.
    ASSERT_GE(sodium_init(), 0);
    key = make_key_pair(dir.path(), "release");
    other = make_key_pair(dir.path(), "other");
    file = dir / "lunvor-desktop_2.51.0_linux-x86_64.tar.gz";
    std::string content;
    // i % 26 repeats 'a'..'z' over 200,000 bytes, so the archive is large enough for the table to
    // alter byte 123456 inside it.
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
    // With content given, the check runs against a separate file named "altered", so the signed
    // file stays intact for later cases.
    fs::path target = file;
    if (!content.empty()) {
      target = dir / "altered";
      write_text(target, content);
    }
    // Parse failures of the key or the signature are returned as the result, so the table can
    // match error text from any of the three stages: key, signature, or verification.
    auto public_key = read_minisign_key(public_text);
    if (!public_key) return fail(public_key.error());
    auto signature = read_minisign_signature(signature_text);
    if (!signature) return fail(signature.error());
    int fd = open(target.c_str(), O_RDONLY);
    // The limit of 1 << 30, 1,073,741,824 bytes, is far above the 200,000-byte archive, so no case
    // here reaches it; the descriptor is closed whatever the result.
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
  // Byte 123456 is 'a' + 123456 % 26 = 'a' + 8 = 'i' (0x69); flipping its low bit makes it 'h', a
  // one-bit change the signatures must catch.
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
         // Bytes 2..9 of the decoded signature line hold the key id; only the id is swapped, so
         // the signature bytes still belong to the release key but the file now names the other
         // key, and the check must refuse on the id.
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
  // An empty expected error means the case must verify, and the error is printed if it does not;
  // otherwise the case must fail with an error containing the expected words.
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
  // Both signature kinds must accept the archive held in memory and refuse it with one byte
  // appended; pop_back restores the content before the next signature.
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

TEST(Base64, StrictAlphabetPaddingAndLength) {
  struct Case {
    std::string text;
    std::optional<std::string> decoded;  // nullopt: refused
  };
  // The empty text decodes to the empty string; every other accepted text has a length that is a
  // multiple of 4 and padding only at its end.
  const std::vector<Case> cases = {
      {"", ""},
      {"TWE=", "Ma"},
      {"TWFu", "Man"},
      {"TQ==", "M"},
      {"+/+/", "\xfb\xff\xbf"},
      {"TWF", std::nullopt},       // length not a multiple of 4
      {"TQ=", std::nullopt},       // padding cut short
      {"TQ===", std::nullopt},     // too much padding
      {"T===", std::nullopt},      // three padding characters
      {"TQ==TWFu", std::nullopt},  // padding inside
      {"=TWF", std::nullopt},      // padding first
      {"TW u", std::nullopt},      // white space
      {"TWFu\n", std::nullopt},    // a line end
      {"TW-u", std::nullopt},      // the URL alphabet
      {"TW_u", std::nullopt},      // the URL alphabet
      {"TW\x80u", std::nullopt},   // a byte libsodium 1.0.18 reads as '/'
      {"TW\xffu", std::nullopt},   // the same
      {std::string("TW\0u", 4), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = base64_decode(c.text);
    // On expected success the decoder's error is printed; on expected refusal, whatever it decoded
    // is printed.
    if (c.decoded) {
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(*decoded, *c.decoded);
    } else {
      EXPECT_FALSE(decoded) << "decoded to " << decoded.value_or("");
    }
  }
}

/// An Ed25519 key held here (not by the minisign tool), so that signatures of
/// any shape can be made: trusted comments with a NUL or of any length.
class CraftedKey {
 public:
  // The public key line encodes "Ed", the random 8-byte id and the 32-byte public key: 42 bytes,
  // so 56 Base64 characters with no padding.
  CraftedKey() {
    randombytes_buf(m_id, sizeof m_id);
    crypto_sign_keypair(m_public, m_secret);
    std::string raw = "Ed" + std::string(reinterpret_cast<char*>(m_id), 8) +
                      std::string(reinterpret_cast<char*>(m_public), 32);
    m_public_text = "untrusted comment: minisign public key\n" + base64(raw) + "\n";
  }
  const std::string& public_text() const { return m_public_text; }

  /// The lines of a prehashed signature of `content` with `trusted_comment`.
  std::vector<std::string> sign(const std::string& content, const std::string& trusted_comment) {
    // crypto_generichash with crypto_generichash_BYTES_MAX gives the 64-byte unkeyed BLAKE2b hash
    // that a prehashed signature signs, instead of the content itself.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(content.data()),
                       content.size(), nullptr, 0);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, hash, sizeof hash, m_secret);
    // The global signature covers the 64 signature bytes followed by the trusted comment exactly
    // as given, so a comment with a NUL or of any length is signed byte for byte.
    std::string global_input(reinterpret_cast<char*>(signature), sizeof signature);
    global_input += trusted_comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr,
                         reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), m_secret);
    // "ED" marks the signature as prehashed; the decoded line is 2 + 8 + 64 = 74 bytes, which
    // Base64 ends with one '='.
    std::string raw = "ED" + std::string(reinterpret_cast<char*>(m_id), 8) +
                      std::string(reinterpret_cast<char*>(signature), sizeof signature);
    // Four lines without line ends, in signature file order: untrusted comment, signature, trusted
    // comment, global signature; joined adds the ends.
    return {"untrusted comment: signature from a crafted key", base64(raw),
            "trusted comment: " + trusted_comment,
            base64(std::string(reinterpret_cast<char*>(global), sizeof global))};
  }

 private:
  unsigned char m_id[8];
  unsigned char m_public[crypto_sign_PUBLICKEYBYTES];
  unsigned char m_secret[crypto_sign_SECRETKEYBYTES];
  std::string m_public_text;
};

// The end string follows every line, the last included, so a joined file always ends with a line
// end.
std::string joined(const std::vector<std::string>& lines, const std::string& end = "\n") {
  std::string out;
  for (const auto& line : lines) out += line + end;
  return out;
}

TEST_F(MinisignCheck, AgreesWithTheMinisignTool) {
  // std::system runs the shell; a nonzero status means the tool is not on the PATH, and the
  // comparison with it is skipped.
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "the minisign tool is not installed";
  }
  const std::string content = read_text(file);
  CraftedKey crafted;
  // A signature whose Base64 lines hold a '/', the letter that libsodium
  // 1.0.18 also read from any byte 0x80-0xFF.
  std::vector<std::string> good;
  size_t slash_line = 0, slash_at = std::string::npos;
  for (int i = 0; slash_at == std::string::npos; ++i) {
    good = crafted.sign(content, "timestamp:1797271820\tfile:release " + std::to_string(i));
    for (size_t line : {1u, 3u}) {
      if (size_t at = good[line].find('/');
          at != std::string::npos && slash_at == std::string::npos) {
        slash_line = line;
        slash_at = at;
      }
    }
  }
  // A copy of the crafted signature's lines with one line replaced; the good lines themselves stay
  // unchanged for the other cases.
  auto with = [&](size_t index, const std::string& line) {
    std::vector<std::string> lines = good;
    lines[index] = line;
    return lines;
  };
  // A freshly signed file whose trusted comment is `length` letters 'c', so the length cases carry
  // valid signatures rather than broken ones.
  auto comment_of_length = [&](size_t length) {
    return joined(crafted.sign(content, std::string(length, 'c')));
  };
  const std::string pub = key.public_text();
  const std::string crafted_pub = crafted.public_text();
  const std::string key_line = line_of(pub, 1);
  const std::string untrusted_key = line_of(pub, 0);

  struct Case {
    std::string name;
    std::string signature;
    std::string public_key;
  };
  std::vector<Case> cases = {
      {"minisign's prehashed signature", prehashed, pub},
      {"minisign's legacy signature", legacy, pub},
      {"another key's signature", by_other, pub},
      {"a crafted signature", joined(good), crafted_pub},
      {"a trailing blank line", joined(good) + "\n", crafted_pub},
      {"a trailing text line", joined(good) + "more\n", crafted_pub},
      {"no line end at the end", joined(good).substr(0, joined(good).size() - 1), crafted_pub},
      {"CR LF line ends", joined(good, "\r\n"), crafted_pub},
      {"a blank line first", "\n" + joined(good), crafted_pub},
      {"a blank line after the comment", joined(with(0, good[0] + "\n")), crafted_pub},
      {"a NUL in the untrusted comment",
       joined(with(0, std::string("untrusted comment: a\0b", 22))), crafted_pub},
      {"a CR inside the untrusted comment", joined(with(0, "untrusted comment: a\rb")),
       crafted_pub},
      {"a NUL in the trusted comment, signed",
       joined(crafted.sign(content, std::string("a\0b", 3))), crafted_pub},
      {"an untrusted comment line of 1,022 bytes",
       joined(with(0, "untrusted comment: " + std::string(1003, 'u'))), crafted_pub},
      {"an untrusted comment line of 1,023 bytes",
       joined(with(0, "untrusted comment: " + std::string(1004, 'u'))), crafted_pub},
      {"a trusted comment of 8,173 bytes", comment_of_length(8173), crafted_pub},
      {"a trusted comment of 8,174 bytes", comment_of_length(8174), crafted_pub},
      {"an empty trusted comment", comment_of_length(0), crafted_pub},
      {"no space after the trusted prefix",
       joined(with(2, "trusted comment:" + good[2].substr(17))), crafted_pub},
      {"another untrusted prefix", joined(with(0, "Untrusted comment: x")), crafted_pub},
      {"a space after the signature line", joined(with(1, good[1] + " ")), crafted_pub},
      {"a space before the signature line", joined(with(1, " " + good[1])), crafted_pub},
      {"a tab inside the signature line",
       joined(with(1, good[1].substr(0, 40) + "\t" + good[1].substr(40))), crafted_pub},
      {"the global signature without padding",
       joined(with(3, good[3].substr(0, good[3].size() - 2))), crafted_pub},
      {"the global signature with more padding", joined(with(3, good[3] + "=")), crafted_pub},
      {"no global signature", joined(with(3, "")), crafted_pub},
      {"the signature line with more padding", joined(with(1, good[1] + "=")), crafted_pub},
      {"the key file with CR LF", prehashed, untrusted_key + "\r\n" + key_line + "\r\n"},
      {"the key file without its line end", prehashed, untrusted_key + "\n" + key_line},
      {"the key line with a space", prehashed, untrusted_key + "\n" + key_line + " \n"},
      {"the key line without padding", prehashed,
       untrusted_key + "\n" + key_line.substr(0, key_line.size() - 1) + "\n"},
  };
  // Every byte from 0x80 in place of the '/' of a Base64 line.
  for (int byte = 0x80; byte <= 0xff; ++byte) {
    // One case for each byte from 0x80 to 0xFF, 128 in all, each put where the '/' was found in
    // the crafted signature.
    std::string line = good[slash_line];
    line[slash_at] = static_cast<char>(byte);
    cases.push_back(
        {"byte " + std::to_string(byte) + " for '/'", joined(with(slash_line, line)), crafted_pub});
  }

  // For each case both files are written, the tool checks them quietly with its output discarded,
  // and exit status 0 counts as acceptance; the two verdicts must match case by case.
  int agreed = 0, accepted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir / "case.minisig", c.signature);
    write_text(dir / "case.pub", c.public_key);
    int status =
        std::system(("minisign -V -q -p " + sh_quote(dir / "case.pub") + " -m " + sh_quote(file) +
                     " -x " + sh_quote(dir / "case.minisig") + " >/dev/null 2>&1")
                        .c_str());
    // A status that is not a normal exit, such as a tool killed by a signal, would give no verdict
    // to compare, so the case stops there.
    ASSERT_TRUE(WIFEXITED(status));
    bool tool = WEXITSTATUS(status) == 0;
    Result<void> ours = check(c.signature, c.public_key);
    EXPECT_EQ(ours.has_value(), tool)
        << "minisign -V " << (tool ? "accepts" : "refuses") << ", the updater "
        << (ours ? "accepts" : "refuses: " + ours.error());
    agreed += ours.has_value() == tool;
    accepted += tool;
  }
  // The printed count shows how many cases agreed and how many the tool accepted, since the table
  // alone does not show how many files were valid.
  std::printf("minisign -V and the updater agree on %d of %zu files (%d accepted)\n", agreed,
              cases.size(), accepted);
}

}  // namespace
}  // namespace lunvor::updater
