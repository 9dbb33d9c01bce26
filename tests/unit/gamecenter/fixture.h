#pragma once
// A fresh temporary directory per test, with helpers to lay out launcher
// files in it, and small views of scan results for assertions.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gamecenter/records.h"

namespace lunvor::gamecenter::testing {

class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lunvor-games-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    m_root = pattern;
  }
  ~TempTree() {
    std::error_code ec;
    // Restore permissions a test took away, so the tree can be removed.
    for (auto& p : std::filesystem::recursive_directory_iterator(
             m_root, std::filesystem::directory_options::skip_permission_denied, ec)) {
      if (!p.is_symlink()) ::chmod(p.path().c_str(), 0755);
    }
    ::chmod(m_root.c_str(), 0755);
    std::filesystem::remove_all(m_root, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return m_root; }
  std::string path(std::string_view rel) const { return m_root + "/" + std::string(rel); }

  /// Writes a file (parents created) and returns its full path.
  std::string file(std::string_view rel, std::string_view content) const {
    std::string p = path(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string dir(std::string_view rel) const {
    std::string p = path(rel);
    std::filesystem::create_directories(p);
    return p;
  }
  std::string symlink(std::string_view target, std::string_view rel) const {
    std::string p = path(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::filesystem::create_symlink(std::string(target), p);
    return p;
  }

 private:
  std::string m_root;
};

/// Sets (or with nullopt unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (m_old) {
      ::setenv(m_name, m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

/// Changes the working directory for one scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : m_old(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(m_old); }

 private:
  std::filesystem::path m_old;
};

inline std::vector<std::string> slugs_of(const std::vector<DiscoveredGame>& games) {
  std::vector<std::string> out;
  for (const auto& g : games) out.push_back(g.slug);
  return out;
}

inline std::vector<std::string> titles_of(const std::vector<DiscoveredGame>& games) {
  std::vector<std::string> out;
  for (const auto& g : games) out.push_back(g.title);
  return out;
}

}  // namespace lunvor::gamecenter::testing
