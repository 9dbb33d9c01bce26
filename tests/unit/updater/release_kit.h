#pragma once
// Test helpers: a temporary folder, minisign key pairs and signatures made by
// the minisign tool, and release archives laid out like the portable release.

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lunvor::updater::testing {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const fs::path& path, const std::string& text, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (executable) chmod(path.c_str(), 0755);
}

/// Single-quoted for the shell.
inline std::string sh_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

/// Runs a shell command line; fails the test when it does not succeed.
inline void shell(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(status, 0) << command;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "lunvor-updater-XXXXXX").string();
    m_path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_path, ignored);
  }
  const fs::path& path() const { return m_path; }
  fs::path operator/(const std::string& name) const { return m_path / name; }

 private:
  fs::path m_path;
};

/// A minisign key pair made by the minisign tool (no password).
struct KeyPair {
  fs::path public_file, secret_file;
  std::string public_text() const { return read_text(public_file); }
};

inline KeyPair make_key_pair(const fs::path& dir, const std::string& name) {
  KeyPair pair{dir / (name + ".pub"), dir / (name + ".key")};
  shell("minisign -G -W -p " + sh_quote(pair.public_file) + " -s " + sh_quote(pair.secret_file));
  return pair;
}

/// Signs `file` (prehashed by default, legacy when asked); returns the
/// signature file's text.
inline std::string sign(const KeyPair& key, const fs::path& file, bool legacy = false,
                        const std::string& suffix = ".minisig") {
  fs::path signature = file.string() + suffix;
  shell("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + sh_quote(key.secret_file) +
        " -m " + sh_quote(file) + " -x " + sh_quote(signature) + " -t " +
        sh_quote("file:" + file.filename().string()));
  return read_text(signature);
}

/// A portable release archive of `version` for `machine`: one top folder
/// holding a `lunvor-desktop` script that prints the version, INSTALL,
/// VERSION (naming `archive_version`, by default `version`), the desktop
/// entry and an icon. Returns the archive's path.
inline fs::path make_release_archive(const fs::path& dir, const std::string& version,
                                     const std::string& archive_version = {},
                                     const std::string& machine = "x86_64") {
  std::string top = "lunvor-desktop_" + version + "_linux-" + machine;
  fs::path work = dir / ("work-" + version);
  fs::remove_all(work);
  write_text(work / top / "lunvor-desktop", "#!/bin/sh\necho " + version + "\n", true);
  write_text(work / top / "INSTALL", "Unpack and run ./lunvor-desktop\n");
  write_text(work / top / "VERSION", (archive_version.empty() ? version : archive_version) + "\n");
  write_text(work / top / "dev.lunvorlabs.lunvorclient.desktop", "[Desktop Entry]\n");
  write_text(work / top / "icons" / "32x32.png", std::string(200, 'p'));
  fs::path archive = dir / (top + ".tar.gz");
  shell("tar -C " + sh_quote(work) + " -czf " + sh_quote(archive) + " " + sh_quote(top));
  return archive;
}

/// Base64 of a text (for the manifest's signature field).
inline std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

/// Every entry under `dir`, relative, sorted.
inline std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(entry.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace lunvor::updater::testing
