#pragma once
// Helpers for the launcher tests: a fresh temporary directory, payload texts,
// a recording script that stands in for the system opener, and the records
// that started children leave behind.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"

namespace lunvor::launcher_test {

namespace fs = std::filesystem;

/// A directory of its own for one test, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "lunvor-launcher-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  const fs::path& path() const { return m_path; }
  std::string operator/(std::string_view name) const { return (m_path / name).string(); }

 private:
  fs::path m_path;
};

/// A LaunchPayload object text from fields and an optional env_vars map.
inline std::string payload(const std::vector<std::pair<std::string, std::string>>& fields,
                           const std::map<std::string, std::string>& env = {}) {
  std::string out = "{";
  for (const auto& [key, value] : fields) {
    if (out.size() > 1) out += ',';
    json::append_quoted(out, key);
    out += ':';
    json::append_quoted(out, value);
  }
  if (!env.empty()) {
    if (out.size() > 1) out += ',';
    out += "\"env_vars\":{";
    bool first = true;
    for (const auto& [key, value] : env) {
      if (!first) out += ',';
      first = false;
      json::append_quoted(out, key);
      out += ':';
      json::append_quoted(out, value);
    }
    out += '}';
  }
  return out + "}";
}

/// What a started child wrote: "arg=" lines in order, the other lines by key.
struct Record {
  std::map<std::string, std::string> values;
  std::vector<std::string> args;
  std::string get(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? "<missing>" : it->second;
  }
};

/// Waits until `path` exists (children write it by rename, so it is complete
/// once it is there) and parses it. Fails the test after a generous bound.
inline Record wait_for_record(const std::string& path) {
  using namespace std::chrono;
  auto deadline = steady_clock::now() + seconds(30);
  while (!fs::exists(path)) {
    if (steady_clock::now() > deadline) {
      ADD_FAILURE() << "no record appeared at " << path;
      return {};
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  Record record;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    std::string key = line.substr(0, eq),
                value = eq == std::string::npos ? "" : line.substr(eq + 1);
    if (key == "arg") {
      record.args.push_back(value);
    } else {
      record.values[key] = value;
    }
  }
  return record;
}

/// Writes an executable shell script at `script` that records its pid, working
/// directory, LUNVOR_TEST_VAR and its arguments into `record_path`, the way
/// the probe does, and returns the script's path.
inline std::string write_recording_opener(const std::string& script,
                                          const std::string& record_path) {
  std::ofstream out(script);
  out << "#!/bin/sh\n"
      << "out='" << record_path << "'\n"
      << "{\n"
      << "  printf 'pid=%s\\n' \"$$\"\n"
      << "  printf 'cwd=%s\\n' \"$(pwd)\"\n"
      << "  printf 'env:LUNVOR_TEST_VAR=%s\\n' \"${LUNVOR_TEST_VAR-<unset>}\"\n"
      << "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
      << "} > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
  out.close();
  chmod(script.c_str(), 0755);
  return script;
}

/// True once `pid` is gone from the process table (collected), polling up to
/// a generous bound; false while it is still there (running or a zombie).
inline bool disappears(pid_t pid, char* last_state) {
  using namespace std::chrono;
  auto deadline = steady_clock::now() + seconds(30);
  std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
  while (steady_clock::now() < deadline) {
    std::ifstream in(stat_path);
    std::string line;
    if (!in || !std::getline(in, line)) return true;
    size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size()) *last_state = line[close + 2];
    std::this_thread::sleep_for(milliseconds(5));
  }
  return false;
}

}  // namespace lunvor::launcher_test
