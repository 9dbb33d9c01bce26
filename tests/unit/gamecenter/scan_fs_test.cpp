/*
 * Checks the file-system helpers that the scanners share: splitting a name into stem and
 * extension, joining paths, taking the last component, read_utf8_file's refusals and the entry
 * kinds reported by list_directory. Each case is built for real in a TempTree, including symlinks,
 * a FIFO and sparse files, so every input the readers must pass over exists on disk.
 */
#include "gamecenter/scan_fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "fixture.h"

namespace lunvor::gamecenter {
namespace {

using testing::TempTree;

// The extension follows the last dot. A dot that starts the name does not split it, and a trailing
// dot gives an empty extension, which differs from having none.
TEST(ScanFs, PathPieces) {
  struct Case {
    std::string name;
    std::optional<std::string> extension;
    std::string stem;
  } names[] = {
      {"game.desktop", "desktop", "game"},    {"my.game.desktop", "desktop", "my.game"},
      {".desktop", std::nullopt, ".desktop"}, {"..item", "item", "."},
      {"noext", std::nullopt, "noext"},       {"trailing.", "", "trailing"},
  };
  for (const auto& c : names) {
    SCOPED_TRACE(c.name);
    auto ext = file_extension(c.name);
    EXPECT_EQ(ext ? std::optional<std::string>(*ext) : std::nullopt, c.extension);
    EXPECT_EQ(file_stem(c.name), c.stem);
  }

  struct Join {
    std::string base, rel, out;
  } joins[] = {{"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"", "b", "b"}, {"/a", "/abs", "/abs"}};
  for (const auto& c : joins) EXPECT_EQ(join_path(c.base, c.rel), c.out);

  struct Last {
    std::string path;
    std::optional<std::string> last;
  } lasts[] = {{"/x/Game.app", "Game.app"}, {"/x/Game.app//", "Game.app"},
               {"Game.app/.", "Game.app"},  {"/", std::nullopt},
               {"", std::nullopt},          {"/x/..", std::nullopt}};
  for (const auto& c : lasts) {
    SCOPED_TRACE(c.path);
    auto last = last_component(c.path);
    EXPECT_EQ(last ? std::optional<std::string>(*last) : std::nullopt, c.last);
  }
}

TEST(ScanFs, ReadUtf8FilePassesOverWhatItCannotUse) {
  TempTree tree;
  tree.file("ok.txt", "h\u00e9llo");
  tree.file("bad.txt", "h\xe9llo");
  tree.dir("dir.txt");
  tree.symlink(tree.path("ok.txt"), "link.txt");
  tree.symlink(tree.path("gone.txt"), "dangling.txt");
  tree.symlink("loop.txt", "loop.txt");
  ASSERT_EQ(::mkfifo(tree.path("pipe.txt").c_str(), 0644), 0);
  // Sparse files: sizes without the disk space.
  std::string at_cap = tree.file("at-cap.txt", "");
  ASSERT_EQ(::truncate(at_cap.c_str(), kMaxScanFileBytes), 0);
  std::string over_cap = tree.file("over-cap.txt", "");
  ASSERT_EQ(::truncate(over_cap.c_str(), kMaxScanFileBytes + 1), 0);

  struct Case {
    std::string name;
    std::optional<size_t> size;
  } cases[] = {
      {"ok.txt", 6},
      {"bad.txt", std::nullopt},
      {"dir.txt", std::nullopt},
      {"link.txt", 6},
      {"dangling.txt", std::nullopt},
      {"loop.txt", std::nullopt},
      {"pipe.txt", std::nullopt},
      {"missing.txt", std::nullopt},
      {"at-cap.txt", kMaxScanFileBytes},
      {"over-cap.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = read_utf8_file(tree.path(c.name));
    ASSERT_EQ(text.has_value(), c.size.has_value());
    if (text) {
      EXPECT_EQ(text->size(), *c.size);
    }
  }
  EXPECT_TRUE(path_exists(tree.path("link.txt")));
  EXPECT_FALSE(path_exists(tree.path("dangling.txt")));
  EXPECT_FALSE(path_exists(tree.path("loop.txt")));
  EXPECT_TRUE(is_directory(tree.path("dir.txt")));
  EXPECT_FALSE(is_directory(tree.path("ok.txt")));
}

TEST(ScanFs, ListDirectoryFollowsLinksForKinds) {
  TempTree tree;
  tree.dir("root/sub");
  tree.file("root/file", "x");
  tree.symlink(tree.path("root/sub"), "root/link-to-dir");
  tree.symlink(tree.path("root/file"), "root/link-to-file");
  tree.symlink(tree.path("root"), "root/self");
  std::map<std::string, bool> kinds;
  // Symlinks report the kind of their target, so "self", which points back at root, counts as a
  // directory. Only the five direct entries appear.
  EXPECT_TRUE(list_directory(tree.path("root"), [&](const DirEntry& e) {
    EXPECT_EQ(e.path(), tree.path("root/" + std::string(e.name())));
    kinds[std::string(e.name())] = e.is_directory();
  }));
  EXPECT_EQ(kinds, (std::map<std::string, bool>{{"file", false},
                                                {"link-to-dir", true},
                                                {"link-to-file", false},
                                                {"self", true},
                                                {"sub", true}}));
  // A regular file and a missing path both make list_directory return false.
  EXPECT_FALSE(list_directory(tree.path("root/file"), [](const DirEntry&) {}));
  EXPECT_FALSE(list_directory(tree.path("none"), [](const DirEntry&) {}));
}

}  // namespace
}  // namespace lunvor::gamecenter
