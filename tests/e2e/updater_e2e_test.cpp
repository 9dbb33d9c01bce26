// The self-updater in the real app (its test build, whose updater asks the
// release server on 127.0.0.1:47615 and trusts the tests' key): a page calls
// the four commands through the global page object; an install replaces the
// portable installation, the old process ends with status 0 and the new
// version starts, with its window shown or hidden as it was. An archive that
// names another version than its manifest is refused and changes nothing.
//
// The versions published are made from the running one (the CMake project
// version), so that a release's version bump changes no test.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/semver.h"
#include "desktop_session.h"
#include "e2e.h"
#include "json/json.h"
#include "test_server.h"

namespace lunvor::e2e {
namespace {

namespace fs = std::filesystem;
using testing::TestServer;

// Calls the commands in order and reports every answer; the install waits
// for the test's go (a page the test adds) so that the answers are read first.
constexpr const char* kUpdatePage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>update page
<script>
  const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
  const waitFor = async (path) => {
    for (;;) {
      const answer = await fetch(path).catch(() => null);
      if (answer && answer.ok) return;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  };
  (async () => {
    const updater = window.__LUNVOR__.updater;
    const out = {};
    out.unknown = await settle(updater.download(999));
    out.noRid = await settle(window.__LUNVOR__.core.invoke('plugin:updater|install', {}));
    out.check = await settle(updater.check());
    const rid = out.check.value.rid;
    out.installFirst = await settle(updater.install(rid));
    const progress = [];
    out.download = await settle(updater.download(rid, (p) => progress.push(p)));
    out.progress = progress[progress.length - 1];
    report('answers', out);
    await waitFor('/go');
    report('install', await settle(updater.install(rid)));
  })();
</script>
</body></html>
)HTML";

// Checks, waits until the window is hidden, then downloads and installs.
constexpr const char* kHiddenUpdatePage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>update page
<script>
  const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
  (async () => {
    const updater = window.__LUNVOR__.updater;
    const check = await settle(updater.check());
    report('check', check);
    if (!document.hidden) {
      await new Promise((resolve) => document.addEventListener('visibilitychange', () => {
        if (document.hidden) resolve();
      }));
    }
    report('both', await settle(updater.downloadAndInstall(check.value.rid)));
  })();
</script>
</body></html>
)HTML";

// Checks, downloads and installs an update; then checks again, to show that
// the updater still answers.
constexpr const char* kInstallPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>update page
<script>
  const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
  (async () => {
    const updater = window.__LUNVOR__.updater;
    const check = await settle(updater.check());
    report('check', check);
    report('both', await settle(updater.downloadAndInstall(check.value.rid)));
    report('again', await settle(updater.check()));
  })();
</script>
</body></html>
)HTML";

/// The running version with `minor` added to its minor number.
std::string newer_version(uint64_t minor) {
  auto running = config::parse_semver(LUNVOR_PROJECT_VERSION);
  EXPECT_TRUE(running) << LUNVOR_PROJECT_VERSION;
  return std::to_string(running->major) + "." + std::to_string(running->minor + minor) + ".0";
}

/// "x86_64", "aarch64": the machine name in the archive's and the platform's names.
std::string machine() {
  struct utsname names {};
  uname(&names);
  return names.machine;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void copy_executable(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
}

/// The process (other than `not_this`) running the executable at `path`.
std::optional<pid_t> process_running(const fs::path& path, pid_t not_this) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    if (pid == not_this) continue;
    std::error_code link_error;
    fs::path exe = fs::read_symlink(entry.path() / "exe", link_error);
    if (!link_error && exe == path) return pid;
  }
  return std::nullopt;
}

bool visible_window_of(pid_t pid) {
  return !find_windows({"--onlyvisible", "--pid", std::to_string(pid), "--name", "^Lunvor$"})
              .empty();
}

class UpdaterE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ensure_test_bus_helper());
    ASSERT_EQ(server.port(), LUNVOR_TESTUPDATE_PORT);
    install = fs::path(profile.dir()) / "apps" / "Lunvor";
    copy_executable(LUNVOR_TESTUPDATE_APP, install / "lunvor-desktop");
    std::ofstream(install / "INSTALL") << "Unpack and run ./lunvor-desktop\n";
  }

  void TearDown() override {
    if (restarted) kill(*restarted, SIGTERM);
  }

  /// A signed portable release archive of `version` (the test build's
  /// executable with a marker file), served with a manifest naming it. The
  /// archive's VERSION file names `archive_version` (`version` when empty).
  void publish(const std::string& version, std::string archive_version = {}) {
    if (archive_version.empty()) archive_version = version;
    fs::path work = fs::path(profile.dir()) / ("release-" + version);
    std::string top = "lunvor-desktop_" + version + "_linux-" + machine();
    copy_executable(LUNVOR_TESTUPDATE_APP, work / top / "lunvor-desktop");
    std::ofstream(work / top / "INSTALL") << "Unpack and run ./lunvor-desktop\n";
    std::ofstream(work / top / "VERSION") << archive_version << "\n";
    std::ofstream(work / top / ("RELEASE-" + version)) << version;
    fs::create_directories(work / top / "icons");
    fs::path archive = work / (top + ".tar.gz");
    ASSERT_EQ(run_command({"tar", "-C", work.string(), "-czf", archive.string(), top}).status, 0);
    ASSERT_EQ(
        run_command({"minisign", "-S", "-s", LUNVOR_TESTUPDATE_KEY, "-m", archive.string()}).status,
        0);
    std::string signature = read_text(archive.string() + ".minisig");
    auto base64 = run_command({"base64", "-w0", archive.string() + ".minisig"});
    ASSERT_EQ(base64.status, 0);
    server.add_page("/download/" + top + ".tar.gz", read_text(archive), "application/gzip");
    server.add_page("/latest.json",
                    R"({"version":")" + version + R"(","notes":"Notes of )" + version +
                        R"(","pub_date":"2026-12-14T12:00:00Z","platforms":{"linux-)" + machine() +
                        R"(":{"url":")" + server.origin() + "/download/" + top +
                        R"(.tar.gz","signature":")" + base64.out + R"("}}})",
                    "application/json");
  }

  /// Starts the installed app and opens the page at "/".
  void start_on_page(const char* page) {
    server.add_page("/", page);
    app = App::start(profile, {}, (install / "lunvor-desktop").string());
    ASSERT_TRUE(app->wait_for_window().has_value()) << app->output();
    ASSERT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
    ASSERT_TRUE(connect_to(*app, server.origin()));
  }

  /// After an install: the old process ends with 0 and the new version runs
  /// from the installation.
  void expect_restart_into(const std::string& version) {
    auto status = app->wait_for_exit();
    ASSERT_EQ(status, std::optional<int>(0)) << app->output();
    EXPECT_TRUE(fs::exists(install / ("RELEASE-" + version)));
    ASSERT_TRUE(wait_until([&] {
      return (restarted = process_running(install / "lunvor-desktop", app->pid())).has_value();
    }));
  }

  TestServer server{LUNVOR_TESTUPDATE_PORT};
  Profile profile;
  fs::path install;
  std::unique_ptr<App> app;
  std::optional<pid_t> restarted;
};

TEST_F(UpdaterE2E, PageCommandsDownloadVerifyInstallAndRestartShown) {
  const std::string version = newer_version(1);
  ASSERT_NO_FATAL_FAILURE(publish(version));
  ASSERT_NO_FATAL_FAILURE(start_on_page(kUpdatePage));
  auto answers_text = server.wait_for_result("answers", kTimeout);
  ASSERT_TRUE(answers_text.has_value()) << app->output();
  auto answers = json::parse(*answers_text);
  ASSERT_TRUE(answers) << *answers_text;
  auto field = [&](const char* a, const char* b) -> std::string {
    const json::Value* v = answers->find(a);
    v = v ? v->find(b) : nullptr;
    return v ? json::write(*v) : "<none>";
  };
  EXPECT_EQ(field("unknown", "error"), "\"there is no update with id 999\"") << *answers_text;
  EXPECT_EQ(field("noRid", "error"),
            "\"invalid args `rid` for command `install`: command install missing required key "
            "rid\"");
  const json::Value* check = answers->find("check")->find("value");
  ASSERT_TRUE(check && check->is_object()) << *answers_text;
  EXPECT_EQ(check->find("version")->as_string(), version);
  EXPECT_EQ(check->find("currentVersion")->as_string(), LUNVOR_PROJECT_VERSION);
  EXPECT_EQ(check->find("date")->as_string(), "2026-12-14T12:00:00Z");
  EXPECT_EQ(check->find("notes")->as_string(), "Notes of " + version);
  EXPECT_NE(field("installFirst", "error").find("has not been downloaded"), std::string::npos)
      << *answers_text;
  EXPECT_EQ(field("download", "value"), "null") << *answers_text;
  const json::Value* progress = answers->find("progress");
  ASSERT_TRUE(progress && progress->is_object()) << *answers_text;
  EXPECT_EQ(progress->find("downloaded")->as_int(), progress->find("total")->as_int());
  EXPECT_GT(progress->find("total")->as_int(), 0);

  server.add_page("/go", "go");
  ASSERT_NO_FATAL_FAILURE(expect_restart_into(version));
  EXPECT_TRUE(wait_until([&] { return visible_window_of(*restarted); }))
      << "the new version's window did not appear";
}

TEST_F(UpdaterE2E, DownloadAndInstallWhileHiddenRestartsHiddenInTheTray) {
  const std::string version = newer_version(2);
  ASSERT_NO_FATAL_FAILURE(publish(version));
  ASSERT_NO_FATAL_FAILURE(start_on_page(kHiddenUpdatePage));
  auto check = server.wait_for_result("check", kTimeout);
  ASSERT_TRUE(check.has_value()) << app->output();
  ASSERT_NE(check->find("\"version\":\"" + version + "\""), std::string::npos) << *check;
  ASSERT_TRUE(close_window(*app));  // hides the window in the tray

  ASSERT_NO_FATAL_FAILURE(expect_restart_into(version));
  // The new version is in the tray with its window hidden (it builds its tray
  // after its window, so a window shown at start would be mapped by now); the
  // tray shows it.
  ASSERT_TRUE(wait_until([&] { return tray_item_property("Title").has_value(); }));
  EXPECT_FALSE(visible_window_of(*restarted)) << "the window came back shown";
  ASSERT_TRUE(wait_until([&] { return click_tray_item("Fenster anzeigen"); }));
  EXPECT_TRUE(wait_until([&] { return visible_window_of(*restarted); }));
}

TEST_F(UpdaterE2E, ArchiveOfAnotherVersionThanItsManifestIsRefused) {
  // A manifest promising a newer version names a genuinely signed archive
  // of the running version: installing it would take whoever controls the
  // manifest's host back to any old release.
  const std::string claimed = newer_version(1);
  ASSERT_NO_FATAL_FAILURE(publish(claimed, LUNVOR_PROJECT_VERSION));
  const std::string before = read_text(install / "lunvor-desktop");
  ASSERT_NO_FATAL_FAILURE(start_on_page(kInstallPage));
  auto both = server.wait_for_result("both", kTimeout);
  ASSERT_TRUE(both.has_value()) << app->output();
  auto answer = json::parse(*both);
  ASSERT_TRUE(answer && answer->find("error")) << *both;
  EXPECT_EQ(answer->find("error")->as_string(),
            "the update archive holds version " LUNVOR_PROJECT_VERSION
            ", not the release manifest's " +
                claimed);
  auto again = server.wait_for_result("again", kTimeout);
  ASSERT_TRUE(again.has_value()) << app->output();
  EXPECT_NE(again->find("\"version\":\"" + claimed + "\""), std::string::npos) << *again;
  EXPECT_TRUE(app->running()) << app->output();

  // The installation is as it was, and nothing else is beside it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(install))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"INSTALL", "lunvor-desktop"}));
  EXPECT_TRUE(read_text(install / "lunvor-desktop") == before) << "the executable changed";
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(install.parent_path())) {
    beside.push_back(entry.path().filename());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"Lunvor"}) << "a staging folder was left";
}

}  // namespace
}  // namespace lunvor::e2e
