// Names and places of downloaded files: the name a server suggests made
// safe, the download folder, and the move of a complete file to a free name
// that never replaces anything.

#include "shell/download_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace lunvor::shell {
namespace {

namespace fs = std::filesystem;

TEST(SafeFileName, MakesOnePlainNameOfWhatAServerSuggests) {
  const std::string long_stem(300, 'a');
  const std::string long_umlauts = [] {
    std::string s;
    for (int i = 0; i < 150; ++i) s += "\xc3\xa4";  // 300 bytes of "ä"
    return s;
  }();
  struct Case {
    std::string suggested;
    std::string expected;
  } cases[] = {
      {"bericht.pdf", "bericht.pdf"},
      {"Urlaub 2026 – Fotos.zip", "Urlaub 2026 – Fotos.zip"},
      // separators and parent folders
      {"../../.bashrc", "_.._.bashrc"},
      {"/etc/passwd", "_etc_passwd"},
      {"a/b\\c.txt", "a_b_c.txt"},
      {"..", "download"},
      {".", "download"},
      {"../", "_"},
      // hidden files
      {".bashrc", "bashrc"},
      {" . .profile", "profile"},
      {"...txt", "txt"},
      // controls, line breaks and text-direction marks
      {std::string("a\0b.txt", 7), "ab.txt"},
      {"zeile\r\nzwei.txt", "zeilezwei.txt"},
      {"tab\there\x7f.txt", "tabhere.txt"},
      {"c1\xc2\x85\xc2\x9f.txt", "c1.txt"},
      {"rechnung\xe2\x80\xaegnp.exe", "rechnunggnp.exe"},  // U+202E
      {"\xe2\x81\xa6x\xe2\x81\xa9.sh", "x.sh"},            // U+2066, U+2069
      {"sep\xe2\x80\xa8.txt", "sep.txt"},                  // U+2028
      // invalid UTF-8 becomes U+FFFD
      {"caf\xe9.txt", "caf\xef\xbf\xbd.txt"},
      // white space at the ends
      {"  name.txt  ", "name.txt"},
      {"name.txt.", "name.txt."},
      // empty and nothing left
      {"", "download"},
      {"   ", "download"},
      {"\x01\x02", "download"},
      // very long: cut, extension kept, never inside a character
      {long_stem + ".tar", std::string(196, 'a') + ".tar"},
      {long_stem, std::string(200, 'a')},
      {long_stem + "." + std::string(40, 'x'), std::string(200, 'a')},
      {long_umlauts + ".txt", long_umlauts.substr(0, 196) + ".txt"},
      {"\xc3\xa4" + long_stem + ".txt", "\xc3\xa4" + std::string(194, 'a') + ".txt"},
  };
  for (const Case& c : cases) {
    std::string made = safe_file_name(c.suggested);
    EXPECT_EQ(made, c.expected) << "suggested: " << c.suggested;
    EXPECT_LE(made.size(), kMaxFileNameBytes);
    EXPECT_EQ(made.find('/'), std::string::npos);
    EXPECT_NE(made.front(), '.');
  }
}

TEST(NumberedName, NumbersBeforeTheExtension) {
  struct Case {
    const char* name;
    unsigned n;
    const char* expected;
  } cases[] = {
      {"bericht.pdf", 0, "bericht.pdf"},
      {"bericht.pdf", 1, "bericht (1).pdf"},
      {"bericht.pdf", 12, "bericht (12).pdf"},
      {"archiv.tar.gz", 2, "archiv.tar (2).gz"},
      {"README", 3, "README (3)"},
      {"download", 1, "download (1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.expected) << c.name;
}

TEST(DownloadFolder, ConfiguredFolderElseDownloadsInHomeNeverHomeItself) {
  struct Case {
    std::optional<std::string_view> configured;
    const char* expected;
  } cases[] = {
      {"/home/anna/Herunterladen", "/home/anna/Herunterladen"},
      {"/home/anna/Herunterladen/", "/home/anna/Herunterladen"},
      {std::nullopt, "/home/anna/Downloads"},
      {"", "/home/anna/Downloads"},
      {"/home/anna", "/home/anna/Downloads"},  // a disabled folder points at home
      {"/home/anna/", "/home/anna/Downloads"},
      {"relative/dir", "/home/anna/Downloads"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(download_folder(c.configured, "/home/anna"), c.expected)
        << c.configured.value_or("(none)");
  }
}

class DownloadFolderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "lunvor-downloads-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    m_dir = templ;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::set<std::string> names() const {
    std::set<std::string> all;
    for (const auto& entry : fs::directory_iterator(m_dir)) all.insert(entry.path().filename());
    return all;
  }
  /// A complete download in its own partial folder, as the engine leaves it.
  std::string partial_with(const std::string& bytes) {
    auto partial = make_partial_folder(m_dir);
    EXPECT_TRUE(partial.has_value()) << partial.error();
    write(partial_data_path(*partial), bytes);
    return *partial;
  }

  std::string m_dir;
};

TEST_F(DownloadFolderFixture, ClashesGetTheNextFreeNumberAndExistingFilesStayAsTheyWere) {
  write(fs::path(m_dir) / "bericht.pdf", "original");
  write(fs::path(m_dir) / "bericht (1).pdf", "first copy");
  fs::create_directory(fs::path(m_dir) / "bericht (2).pdf");  // a folder takes the name too
  fs::create_symlink("/nonexistent", fs::path(m_dir) / "bericht (3).pdf");  // so does a link

  struct Case {
    const char* name;
    const char* bytes;
    const char* lands_as;
  } cases[] = {
      {"bericht.pdf", "new one", "bericht (4).pdf"},
      {"bericht.pdf", "newer one", "bericht (5).pdf"},
      {"neu.txt", "fresh", "neu.txt"},
      {"neu.txt", "again", "neu (1).txt"},
  };
  for (const Case& c : cases) {
    std::string partial = partial_with(c.bytes);
    auto moved = move_to_free_name(partial_data_path(partial), m_dir, c.name);
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_EQ(*moved, m_dir + "/" + c.lands_as);
    EXPECT_EQ(read(*moved), c.bytes);
    remove_partial_folder(partial);
  }
  EXPECT_EQ(read(fs::path(m_dir) / "bericht.pdf"), "original");
  EXPECT_EQ(read(fs::path(m_dir) / "bericht (1).pdf"), "first copy");
  EXPECT_TRUE(fs::is_directory(fs::path(m_dir) / "bericht (2).pdf"));
  EXPECT_TRUE(fs::is_symlink(fs::path(m_dir) / "bericht (3).pdf"));
  EXPECT_EQ(names(), (std::set<std::string>{"bericht.pdf", "bericht (1).pdf", "bericht (2).pdf",
                                            "bericht (3).pdf", "bericht (4).pdf", "bericht (5).pdf",
                                            "neu.txt", "neu (1).txt"}));
}

TEST_F(DownloadFolderFixture, LeftoversOfAKilledRunGoOthersStay) {
  // What a killed run leaves: partial folders the app made, with the
  // engine's files in them.
  std::string left = partial_with("half");
  write(partial_data_path(left) + ".wkdownload", "half");
  std::string empty = *make_partial_folder(m_dir);
  // What must stay: the user's files and folders, also those named exactly
  // like a partial folder, with files in them.
  const fs::path users_own = fs::path(m_dir) / ".lunvor-download-abc123";
  fs::create_directory(users_own);
  write(users_own / "notizen.txt", "mine");
  write(users_own / "data", "mine too");
  const fs::path mark_not_a_file = fs::path(m_dir) / ".lunvor-download-def456";
  fs::create_directories(mark_not_a_file / kPartialMarkName);
  const fs::path mark_a_link = fs::path(m_dir) / ".lunvor-download-ghi789";
  fs::create_directory(mark_a_link);
  fs::create_symlink(fs::path(left) / kPartialMarkName, mark_a_link / kPartialMarkName);
  write(fs::path(m_dir) / ".lunvor-download-notes", "mine");              // a file
  fs::create_directory(fs::path(m_dir) / ".lunvor-download-longername");  // other length
  fs::create_directory(fs::path(m_dir) / "lunvor-download-abcdef");       // no dot
  write(fs::path(m_dir) / "keep.txt", "mine");

  EXPECT_EQ(remove_leftover_partials(m_dir), 2);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_EQ(names(), (std::set<std::string>{".lunvor-download-abc123", ".lunvor-download-def456",
                                            ".lunvor-download-ghi789", ".lunvor-download-notes",
                                            ".lunvor-download-longername", "lunvor-download-abcdef",
                                            "keep.txt"}));
  EXPECT_EQ(read(users_own / "notizen.txt"), "mine");
  EXPECT_EQ(read(users_own / "data"), "mine too");
  EXPECT_TRUE(fs::is_directory(mark_not_a_file / kPartialMarkName));
  EXPECT_EQ(read(fs::path(m_dir) / "keep.txt"), "mine");
}

TEST_F(DownloadFolderFixture, PartialFoldersArePrivateAndDistinct) {
  auto a = make_partial_folder(m_dir);
  auto b = make_partial_folder(m_dir);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  struct stat info {};
  ASSERT_EQ(stat(a->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::path(*a).filename().string().starts_with(kPartialPrefix));
  EXPECT_FALSE(make_partial_folder(m_dir + "/missing").has_value());
  EXPECT_TRUE(free_bytes(m_dir).has_value());
}

TEST(NoticeGate, OneNoticePerGapHoweverManyAsk) {
  using namespace std::chrono_literals;
  NoticeGate gate(5s);
  const NoticeGate::Clock::time_point start{100s};
  struct Ask {
    std::chrono::milliseconds at;  // after start
    bool due;
  };
  // A refusal every 250 ms for 11 s: one notice at the start, the next only
  // once 5 s have passed since the last one shown.
  std::vector<Ask> asks;
  for (int ms = 0; ms <= 11000; ms += 250) {
    asks.push_back({std::chrono::milliseconds(ms), ms == 0 || ms == 5000 || ms == 10000});
  }
  for (const Ask& ask : asks) {
    EXPECT_EQ(gate.due(start + ask.at), ask.due) << ask.at.count() << " ms";
  }
  // After a quiet while, the next refusal is told at once.
  EXPECT_TRUE(gate.due(start + 30s));
  EXPECT_FALSE(gate.due(start + 30s + 4999ms));
  EXPECT_TRUE(gate.due(start + 35s));
}

}  // namespace
}  // namespace lunvor::shell
