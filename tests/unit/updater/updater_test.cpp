// The updater against a release server on loopback: check, download (with the
// signature check) and install over a portable installation in a temporary
// folder, including an install cut off by a kill at each of its steps.

#include "updater/updater.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdio>

#include "config/app_context.h"
#include "config/embedded_assets.h"
#include "release_kit.h"
#include "test_server.h"
#include "updater/commands.h"

namespace lunvor::updater {
namespace {

using namespace testing;
using lunvor::testing::TestServer;

constexpr const char* kPlatform = "linux-x86_64";

/// What the installed executable prints when run.
std::string run_installed(const fs::path& executable) {
  std::string out;
  if (FILE* pipe = popen(sh_quote(executable).c_str(), "r")) {
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    if (pclose(pipe) != 0) return "exit status not 0: " + out;
  }
  return out;
}

/// A port on loopback with nothing listening.
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

const std::vector<std::string> kOldFiles = {"INSTALL", "lunvor-desktop"};
const std::vector<std::string> kNewFiles = {"INSTALL", "dev.lunvorlabs.lunvorclient.desktop",
                                            "icons", "icons/32x32.png", "lunvor-desktop"};

class ReleaseServer : public ::testing::Test {
 protected:
  void SetUp() override {
    key = make_key_pair(dir.path(), "release");
    other_key = make_key_pair(dir.path(), "other");
    fs::create_directories(apps);
    fs::create_directories(dir / "tmp");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    make_portable_install();
  }
  void TearDown() override { unsetenv("TMPDIR"); }

  void make_portable_install() {
    fs::remove_all(install);
    write_text(install / "lunvor-desktop", "#!/bin/sh\necho 2.50.0\n", true);
    write_text(install / "INSTALL", "Unpack and run ./lunvor-desktop\n");
  }

  UpdateChannel channel(bool allow_loopback_http = true) const {
    return UpdateChannel{server.origin() + "/latest.json", key.public_text(),
                         TransportPolicy{allow_loopback_http}};
  }

  std::unique_ptr<Updater> make_updater(UpdaterLimits limits = {}, bool loopback_http = true) {
    return std::make_unique<Updater>(channel(loopback_http), *config::parse_semver("2.50.0"),
                                     install.string(), limits, kPlatform);
  }

  /// Serves `archive` and a manifest of `version` naming it with `signature`.
  void publish(const std::string& version, const fs::path& archive, const std::string& signature) {
    std::string name = archive.filename().string();
    server.add_page("/download/" + name, read_text(archive), "application/gzip");
    json::Object entry{{"url", json::Value(server.origin() + "/download/" + name)},
                       {"signature", json::Value(base64(signature))}};
    json::Object platforms{{kPlatform, json::Value(std::move(entry))}};
    json::Object manifest{{"version", json::Value(version)},
                          {"notes", json::Value("Faster game library")},
                          {"pub_date", json::Value("2026-12-14T12:00:00Z")},
                          {"platforms", json::Value(std::move(platforms))}};
    server.add_page("/latest.json", json::write(json::Value(std::move(manifest))),
                    "application/json");
  }

  /// Publishes a good signed 2.51.0 and returns its id from check().
  uint64_t publish_and_check(Updater& updater) {
    fs::path archive = make_release_archive(dir.path(), "2.51.0");
    publish("2.51.0", archive, sign(key, archive));
    auto found = updater.check();
    EXPECT_TRUE(found && *found) << (found ? "no update" : found.error());
    return found && *found ? (*found)->rid : 0;
  }

  TempDir dir;
  fs::path apps = dir / "apps";
  fs::path install = apps / "Lunvor";
  KeyPair key, other_key;
  TestServer server;
};

TEST_F(ReleaseServer, CheckFindsNewerVersionsOnly) {
  fs::path archive = make_release_archive(dir.path(), "9.9.9");
  std::string signature = sign(key, archive);
  struct Case {
    const char* version;
    bool newer;
  };
  for (Case c : {Case{"2.51.0", true}, Case{"2.50.1-beta.1", true}, Case{"3.0.0", true},
                 Case{"2.50.10", true}, Case{"2.50.0", false}, Case{"2.50.0+build.7", false},
                 Case{"2.50.0-rc.1", false}, Case{"2.49.9", false}, Case{"1.99.0", false}}) {
    SCOPED_TRACE(c.version);
    publish(c.version, archive, signature);
    auto updater = make_updater();
    auto found = updater->check();
    ASSERT_TRUE(found) << found.error();
    json::Value answer = check_answer(*found, updater->current_version());
    if (!c.newer) {
      EXPECT_TRUE(answer.is_null()) << json::write(answer);
      continue;
    }
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer.find("version")->as_string(), c.version);
    EXPECT_EQ(answer.find("currentVersion")->as_string(), "2.50.0");
    EXPECT_EQ(answer.find("date")->as_string(), "2026-12-14T12:00:00Z");
    EXPECT_EQ(answer.find("notes")->as_string(), "Faster game library");
    EXPECT_GT(answer.find("rid")->as_int(), 0);
  }
}

TEST_F(ReleaseServer, CheckErrors) {
  auto manifest = [](const std::string& version, const std::string& platform) {
    return R"({"version":")" + version + R"(","platforms":{")" + platform +
           R"(":{"url":"http://127.0.0.1:1/a.tar.gz","signature":"c2ln"}}})";
  };
  struct Case {
    const char* name;
    std::string body;  // empty: nothing served
    const char* error;
    std::string endpoint = {};
    bool loopback_http = true;
  };
  std::vector<Case> cases = {
      {"not found", "", "with status 404"},
      {"not JSON", "{\"version\":", "the release manifest is malformed"},
      {"not an object", "[1,2]", "the release manifest is malformed"},
      {"no platforms", R"({"version":"2.51.0"})", "the release manifest is malformed"},
      {"no entry for this platform", manifest("2.51.0", "linux-aarch64"),
       "the release manifest has no entry for linux-x86_64"},
      {"unparsable version", manifest("2.51", kPlatform), "is not a semantic version"},
      {"too large", "{\"notes\":\"" + std::string(300 * 1024, 'x') + "\"}", "is larger than"},
      {"no network", "", "could not reach the update server",
       "http://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json"},
      {"plain http in a production build", manifest("2.51.0", kPlatform), "is not an https address",
       "", false},
  };
  // Plain http is allowed to this test channel, but never as a redirect.
  server.add_page("/plain.json", manifest("2.51.0", kPlatform), "application/json");
  server.add_redirect("/moved.json", server.origin() + "/plain.json");
  cases.push_back({"redirect to plain http", "", "to an address that is not https",
                   server.origin() + "/moved.json"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = "/case-" + std::to_string(&c - cases.data()) + ".json";
    if (!c.body.empty()) server.add_page(path, c.body, "application/json");
    UpdateChannel ch{c.endpoint.empty() ? server.origin() + path : c.endpoint, key.public_text(),
                     TransportPolicy{c.loopback_http}};
    Updater updater(ch, *config::parse_semver("2.50.0"), install.string(), {}, kPlatform);
    auto found = updater.check();
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find(c.error), std::string::npos) << found.error();
  }
}

TEST_F(ReleaseServer, ProductionChannelIsTheCompiledInOne) {
  auto context = config::create_app_context(config::EmbeddedAssets::compiled_in());
  ASSERT_TRUE(context);
  auto production = update_channel_of(context->config);
  ASSERT_TRUE(production) << production.error();
  EXPECT_TRUE(production->endpoint.starts_with("https://"));
  EXPECT_FALSE(production->transport.allow_loopback_http);
  EXPECT_TRUE(read_minisign_key(production->public_key)) << production->public_key;
}

TEST_F(ReleaseServer, DownloadRefusesWhatDoesNotVerifyAndLeavesNothing) {
  fs::path archive = make_release_archive(dir.path(), "2.51.0");
  std::string good = sign(key, archive);
  std::string altered = read_text(archive);
  altered[altered.size() / 2] ^= 0x20;
  struct Case {
    const char* name;
    std::string signature;
    std::string served;  // empty: the signed archive
    const char* error;
  };
  std::vector<Case> cases = {
      {"signed by another key", sign(other_key, archive, false, ".other"), "", "another key"},
      {"archive altered on the server", good, altered, "does not match"},
      {"signature not a signature file", "hello", "", "not valid"},
  };
  const auto before = listing(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish("2.51.0", archive, c.signature);
    if (!c.served.empty()) {
      server.add_page("/download/" + archive.filename().string(), c.served, "application/gzip");
    }
    auto updater = make_updater();
    auto found = updater->check();
    ASSERT_TRUE(found && *found);
    auto downloaded = updater->download((*found)->rid);
    ASSERT_FALSE(downloaded);
    EXPECT_NE(downloaded.error().find(c.error), std::string::npos) << downloaded.error();
    EXPECT_EQ(listing(dir.path()), before) << "a file was left behind";
    auto installed = updater->install((*found)->rid);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("has not been downloaded"), std::string::npos);
    EXPECT_EQ(run_installed(install / "lunvor-desktop"), "2.50.0\n");
  }
}

TEST_F(ReleaseServer, DownloadIsBoundedInSize) {
  UpdaterLimits limits;
  limits.archive.max_bytes = 64;
  auto updater = make_updater(limits);
  uint64_t rid = publish_and_check(*updater);
  auto downloaded = updater->download(rid);
  ASSERT_FALSE(downloaded);
  EXPECT_NE(downloaded.error().find("is larger than 64 bytes"), std::string::npos)
      << downloaded.error();
}

TEST_F(ReleaseServer, DownloadReportsProgressAndInstallReplacesThePortableInstall) {
  auto updater = make_updater();
  uint64_t rid = publish_and_check(*updater);
  std::vector<std::pair<uint64_t, std::optional<uint64_t>>> progress;
  auto downloaded = updater->download(rid, [&](uint64_t received, std::optional<uint64_t> total) {
    progress.emplace_back(received, total);
  });
  ASSERT_TRUE(downloaded) << downloaded.error();
  uint64_t size = fs::file_size(dir / "lunvor-desktop_2.51.0_linux-x86_64.tar.gz");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().first, size);
  EXPECT_EQ(progress.back().second, std::optional<uint64_t>(size));

  auto installed = updater->install(rid);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, (install / "lunvor-desktop").string());
  EXPECT_EQ(run_installed(*installed), "2.51.0\n");
  EXPECT_EQ(listing(install), kNewFiles);
  EXPECT_EQ(listing(apps), [] {
    std::vector<std::string> all{"Lunvor"};
    for (const auto& f : kNewFiles) all.push_back("Lunvor/" + f);
    return all;
  }()) << "nothing but the installation beside it";
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  EXPECT_FALSE(updater->install(rid)) << "an archive installs once";
}

TEST_F(ReleaseServer, InstallRefusesWhatIsNotAPortableInstall) {
  fs::remove(install / "INSTALL");  // as in /usr/bin of the system package
  auto updater = make_updater();
  uint64_t rid = publish_and_check(*updater);
  ASSERT_TRUE(updater->download(rid));
  auto installed = updater->install(rid);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("update it through the system's package manager"),
            std::string::npos)
      << installed.error();
  EXPECT_EQ(listing(install), std::vector<std::string>{"lunvor-desktop"});
  EXPECT_EQ(listing(apps).size(), 2u);
}

TEST_F(ReleaseServer, InstallRefusesArchivesOfTheWrongShape) {
  fs::path work = dir / "shapes";
  write_text(work / "top" / "lunvor-desktop", "#!/bin/sh\necho bad\n", true);
  write_text(work / "top" / "INSTALL", "x");
  write_text(work / "second" / "x", "x");
  write_text(work / "noexe" / "INSTALL", "x");
  fs::create_directory_symlink("/etc", work / "top" / "link");
  struct Case {
    const char* name;
    std::string members;
    const char* error;
  };
  std::vector<Case> cases = {
      {"two top folders", "top/lunvor-desktop top/INSTALL second", "more than one top folder"},
      {"a symbolic link", "top", "neither a file nor a folder"},
      {"no executable", "noexe", "no executable lunvor-desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path archive =
        dir / (std::string("shape-") + std::to_string(&c - cases.data()) + ".tar.gz");
    shell("tar -C " + sh_quote(work) + " -czf " + sh_quote(archive) + " " + c.members);
    publish("2.51.0", archive, sign(key, archive));
    auto updater = make_updater();
    auto found = updater->check();
    ASSERT_TRUE(found && *found);
    ASSERT_TRUE(updater->download((*found)->rid));
    auto installed = updater->install((*found)->rid);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
    EXPECT_EQ(listing(install), kOldFiles);
    EXPECT_EQ(listing(apps).size(), 3u) << "no staging folder left";
  }
}

TEST_F(ReleaseServer, KillDuringInstallLeavesAWholeVersionThatStarts) {
  fs::path archive = make_release_archive(dir.path(), "2.51.0");
  for (const char* step : {"staging", "unpacking", "unpacked", "swapped"}) {
    SCOPED_TRACE(step);
    make_portable_install();
    int fd = open(archive.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    pid_t child = fork();
    if (child == 0) {
      (void)install_archive(fd, install.string(), {}, [step](std::string_view reached) {
        if (reached == step) raise(SIGKILL);
      });
      _exit(0);
    }
    close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    bool swapped = std::string_view(step) == "swapped";
    EXPECT_EQ(run_installed(install / "lunvor-desktop"), swapped ? "2.51.0\n" : "2.50.0\n");
    EXPECT_EQ(listing(install), swapped ? kNewFiles : kOldFiles);

    // The next start removes what the cut-off install left beside it.
    clean_install_leftovers(install.string());
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(apps)) top.push_back(entry.path().filename());
    EXPECT_EQ(top, std::vector<std::string>{"Lunvor"});
  }
}

}  // namespace
}  // namespace lunvor::updater
