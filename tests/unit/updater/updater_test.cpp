// The updater against a release server on loopback: check, download (with the
// signature check) and install over a portable installation in a temporary
// folder, including an install cut off by a kill at each of its steps, one
// onto a full file system, archives of another version than their manifest's
// or of another machine type, the modes of unpacked files and folders, and a
// download that stalls.

#include "updater/updater.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sodium.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "config/app_context.h"
#include "config/embedded_assets.h"
#include "release_kit.h"
#include "test_server.h"
#include "updater/commands.h"

namespace lunvor::updater {
namespace {

using namespace testing;
using lunvor::testing::TestServer;

// Platform name shared by every Updater and install_archive call below; publish() files the
// manifest entry under it, and the expected error texts spell it out as "linux-x86_64".
constexpr const char* kPlatform = "linux-x86_64";

/// What the installed executable prints when run.
std::string run_installed(const fs::path& executable) {
  // Stays empty if popen fails, so a comparison with a version line then fails too.
  std::string out;
  // sh_quote keeps the path one shell word even if the temporary folder's name held spaces or
  // quotes.
  if (FILE* pipe = popen(sh_quote(executable).c_str(), "r")) {
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // pclose returns the child's wait status; any non-zero status prefixes the text, so a script
    // that fails can never equal a bare "2.50.0\n" and its output still shows in the failure
    // message.
    if (pclose(pipe) != 0) return "exit status not 0: " + out;
  }
  return out;
}

/// A port on loopback with nothing listening.
int closed_port() {
  // The socket only reserves a number long enough to learn it; it is closed again before
  // returning.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0 from value-initialisation, so bind lets the kernel pick a free port on
  // loopback.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  // Closed without ever calling listen, so a connection to the returned port is refused; the "no
  // network" case in CheckErrors relies on that.
  close(fd);
  return ntohs(address.sin_port);
}

// Sorted as listing() returns them: exactly the two files make_portable_install writes.
const std::vector<std::string> kOldFiles = {"INSTALL", "lunvor-desktop"};
// What make_release_archive puts in its top folder, in std::sort byte order, so uppercase names
// come first and "icons" precedes "icons/32x32.png".
const std::vector<std::string> kNewFiles = {
    "INSTALL", "VERSION",         "dev.lunvorlabs.lunvorclient.desktop",
    "icons",   "icons/32x32.png", "lunvor-desktop"};

/// What an install of a 2.51.0 archive over 2.50.0 expects.
ExpectedRelease expect_2_51() {
  // The archive is expected to hold 2.51.0 while 2.50.0 runs; the direct install later in the
  // document passes 2.50.0 twice and gets "not newer than the running 2.50.0", which shows the
  // second field is the running version.
  return {*config::parse_semver("2.51.0"), *config::parse_semver("2.50.0"), kPlatform};
}

/// Bytes that do not compress.
std::string noise(size_t size) {
  // Random bytes keep gzip from shrinking the data: 4 MiB of it makes half of an archive fall
  // inside that file's data, and 6 MiB cannot fit a 2 MiB tmpfs.
  std::string bytes(size, '\0');
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

/// How many descriptors of this process name a file under `dir` (an unnamed
/// download file included).
int open_files_under(const fs::path& dir) {
  // Counts, does not list: the tests only expect 0.
  int count = 0;
  // Each entry of /proc/self/fd is a symbolic link to what the descriptor names; an unlinked file
  // reads back as its old path followed by " (deleted)", so the prefix test still counts it.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // A descriptor can close between listing and reading its link; such errors are skipped instead
    // of thrown.
    fs::path target = fs::read_symlink(entry.path(), error);
    // The trailing "/" keeps a sibling folder whose name merely starts with the same text, such as
    // a second temporary folder with a longer suffix, from counting.
    if (!error && target.string().starts_with(dir.string() + "/")) ++count;
  }
  return count;
}

/// A loopback HTTP server that answers every request with the headers and
/// the first `sent` bytes of a larger body, then sends nothing more while
/// keeping the connection open: a download that stalls midway.
class StallingServer {
 public:
  // Everything is set up before the thread starts, so serve() only reads members that are already
  // final.
  explicit StallingServer(size_t sent, size_t claimed) : m_sent(sent), m_claimed(claimed) {
    // SOCK_CLOEXEC keeps the socket out of any process the test forks or runs through the shell.
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 from the zeroed address lets the kernel choose; getsockname below reads back which
    // one.
    bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_listen, 4);
    socklen_t size = sizeof address;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    // The thread runs serve() until the destructor shuts the listening socket down.
    m_thread = std::thread([this] { serve(); });
  }
  // Order matters: shutdown wakes the blocked accept4 so serve() returns, join then guarantees the
  // thread no longer touches m_clients, and only after that are the clients closed.
  ~StallingServer() {
    shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    for (int fd : m_clients) close(fd);
    close(m_listen);
  }
  // The path is never parsed by serve(); any path gets the same answer.
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/download/stalls.tar.gz";
  }

 private:
  // Handles connections one after another on the single thread; each is answered once and then
  // left silent.
  void serve() {
    for (;;) {
      int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      // accept4 fails once the destructor shuts the listening socket down, which ends the loop.
      if (client < 0) return;
      // Keeping the descriptor open, rather than closing it, is what makes the client wait instead
      // of seeing the connection end.
      m_clients.push_back(client);
      // A single recv takes whatever part of the request has arrived; its content is not looked
      // at.
      char request[4096];
      (void)recv(client, request, sizeof request, 0);
      // Content-Length announces m_claimed bytes but only m_sent follow, e.g. 65536 of 1048576, so
      // the client keeps waiting for the rest.
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\nContent-Length: " +
                           std::to_string(m_claimed) + "\r\n\r\n" + std::string(m_sent, 'x');
      (void)send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  }

  // Byte counts fixed by the constructor: what is sent, and what the header promises.
  size_t m_sent, m_claimed;
  int m_listen = -1;
  int m_port = 0;
  // Written only by the server thread; read by the destructor after join.
  std::vector<int> m_clients;
  std::thread m_thread;
};

class ReleaseServer : public ::testing::Test {
 protected:
  // other_key signs archives that must be refused, since only key's public half goes into the
  // channel.
  void SetUp() override {
    key = make_key_pair(dir.path(), "release");
    other_key = make_key_pair(dir.path(), "other");
    fs::create_directories(apps);
    fs::create_directories(dir / "tmp");
    // Points TMPDIR into the test folder so temporary files made through it stay inside; later
    // tests expect this folder to be empty.
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    make_portable_install();
  }
  // TMPDIR is process-wide, so it is removed again before the next test.
  void TearDown() override { unsetenv("TMPDIR"); }

  // Removing first matters inside loops: an earlier case may have swapped in 2.51.0, and each case
  // must start again from the old two files.
  void make_portable_install() {
    fs::remove_all(install);
    write_text(install / "lunvor-desktop", "#!/bin/sh\necho 2.50.0\n", true);
    write_text(install / "INSTALL", "Unpack and run ./lunvor-desktop\n");
  }

  // Loopback http is allowed by default so the plain-http TestServer can serve this channel;
  // passing false gives the production transport rule.
  UpdateChannel channel(bool allow_loopback_http = true) const {
    return UpdateChannel{server.origin() + "/latest.json", key.public_text(),
                         TransportPolicy{allow_loopback_http}};
  }

  // Every updater here believes it runs 2.50.0 in `install` on linux-x86_64.
  std::unique_ptr<Updater> make_updater(UpdaterLimits limits = {}, bool loopback_http = true) {
    return std::make_unique<Updater>(channel(loopback_http), *config::parse_semver("2.50.0"),
                                     install.string(), limits, kPlatform);
  }

  /// Serves `archive` and a manifest of `version` naming it with `signature`.
  void publish(const std::string& version, const fs::path& archive, const std::string& signature) {
    // The archive is served under its own file name, so the name of the top folder and of the
    // archive agree as tar made them.
    std::string name = archive.filename().string();
    server.add_page("/download/" + name, read_text(archive), "application/gzip");
    // The signature field is base64 of the whole .minisig text, not of a bare signature.
    json::Object entry{{"url", json::Value(server.origin() + "/download/" + name)},
                       {"signature", json::Value(base64(signature))}};
    json::Object platforms{{kPlatform, json::Value(std::move(entry))}};
    json::Object manifest{{"version", json::Value(version)},
                          {"notes", json::Value("Faster game library")},
                          {"pub_date", json::Value("2026-12-14T12:00:00Z")},
                          {"platforms", json::Value(std::move(platforms))}};
    // Every call serves a new manifest at the same path; tests that loop republish and expect the
    // newest one to be read.
    server.add_page("/latest.json", json::write(json::Value(std::move(manifest))),
                    "application/json");
  }

  /// Publishes a good signed 2.51.0 and returns its id from check().
  uint64_t publish_and_check(Updater& updater) {
    // Signed with `key`, whose public half the channel trusts, so check() finds it and download()
    // verifies.
    fs::path archive = make_release_archive(dir.path(), "2.51.0");
    publish("2.51.0", archive, sign(key, archive));
    auto found = updater.check();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_TRUE(found && *found) << (found ? "no update" : found.error());
    // Returns 0 when no release was found, so the failure already reported is followed by a
    // refusal rather than a crash.
    return found && *found ? (*found)->rid : 0;
  }

  // Declared first because members are initialised in declaration order: apps and install below
  // are built from dir's path.
  TempDir dir;
  fs::path apps = dir / "apps";
  fs::path install = apps / "Lunvor";
  KeyPair key, other_key;
  TestServer server;
};

// One archive signed once serves every case; only the manifest's version changes between them.
TEST_F(ReleaseServer, CheckFindsNewerVersionsOnly) {
  fs::path archive = make_release_archive(dir.path(), "9.9.9");
  std::string signature = sign(key, archive);
  struct Case {
    const char* version;
    bool newer;
  };
  // Semantic-version order, not text order: 2.50.10 is newer than 2.50.0, the prerelease
  // 2.50.1-beta.1 is newer, 2.50.0-rc.1 is older than 2.50.0, and build metadata alone (+build.7)
  // does not count as newer.
  for (Case c : {Case{"2.51.0", true}, Case{"2.50.1-beta.1", true}, Case{"3.0.0", true},
                 Case{"2.50.10", true}, Case{"2.50.0", false}, Case{"2.50.0+build.7", false},
                 Case{"2.50.0-rc.1", false}, Case{"2.49.9", false}, Case{"1.99.0", false}}) {
    SCOPED_TRACE(c.version);
    publish(c.version, archive, signature);
    auto updater = make_updater();
    auto found = updater->check();
    ASSERT_TRUE(found) << found.error();
    // check_answer yields null when there is no update and an object describing the release
    // otherwise.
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

// Each case expects check() to fail with a message that contains the given text.
TEST_F(ReleaseServer, CheckErrors) {
  auto manifest = [](const std::string& version, const std::string& platform) {
    return R"({"version":")" + version + R"(","platforms":{")" + platform +
           R"(":{"url":"http://127.0.0.1:1/a.tar.gz","signature":"c2ln"}}})";
  };
  struct Case {
    const char* name;
    // An empty body means no page is added, so the server answers 404.
    std::string body;  // empty: nothing served
    const char* error;
    std::string endpoint = {};
    bool loopback_http = true;
  };
  // "too large" builds a manifest of more than 300 KiB, above what check() accepts for a manifest.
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
  // The redirect target is plain http on loopback, which this channel would accept directly; the
  // case checks that a redirect is held to https anyway.
  server.add_redirect("/moved.json", server.origin() + "/plain.json");
  cases.push_back({"redirect to plain http", "", "to an address that is not https",
                   server.origin() + "/moved.json"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own page, named from its index in the vector, so an earlier case's page
    // cannot be read by a later one.
    std::string path = "/case-" + std::to_string(&c - cases.data()) + ".json";
    if (!c.body.empty()) server.add_page(path, c.body, "application/json");
    // An explicit endpoint replaces the per-case page: the closed port for "no network", the
    // redirect for the last case.
    UpdateChannel ch{c.endpoint.empty() ? server.origin() + path : c.endpoint, key.public_text(),
                     TransportPolicy{c.loopback_http}};
    Updater updater(ch, *config::parse_semver("2.50.0"), install.string(), {}, kPlatform);
    auto found = updater.check();
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find(c.error), std::string::npos) << found.error();
  }
}

// Built from the compiled-in assets, so this checks what ships rather than the fixture's channel.
TEST_F(ReleaseServer, ProductionChannelIsTheCompiledInOne) {
  auto context = config::create_app_context(config::EmbeddedAssets::compiled_in());
  ASSERT_TRUE(context);
  auto production = update_channel_of(context->config);
  ASSERT_TRUE(production) << production.error();
  EXPECT_TRUE(production->endpoint.starts_with("https://"));
  EXPECT_FALSE(production->transport.allow_loopback_http);
  // The key must parse as a minisign public key; the message shows its text when it does not.
  EXPECT_TRUE(read_minisign_key(production->public_key)) << production->public_key;
}

// Each case must fail in download(), leave the test folder exactly as before, refuse install() and
// keep 2.50.0 running.
TEST_F(ReleaseServer, DownloadRefusesWhatDoesNotVerifyAndLeavesNothing) {
  fs::path archive = make_release_archive(dir.path(), "2.51.0");
  std::string good = sign(key, archive);
  std::string altered = read_text(archive);
  // Flipping one bit of one byte in the middle keeps the size the same, so only the signature
  // check can notice the change.
  altered[altered.size() / 2] ^= 0x20;
  struct Case {
    const char* name;
    std::string signature;
    std::string served;  // empty: the signed archive
    const char* error;
  };
  // The other key's signature goes to a ".other" file so the good ".minisig" beside the archive is
  // not overwritten.
  std::vector<Case> cases = {
      {"signed by another key", sign(other_key, archive, false, ".other"), "", "another key"},
      {"archive altered on the server", good, altered, "does not match"},
      {"signature not a signature file", "hello", "", "not valid"},
  };
  // Taken after every signature file exists, so any later difference is something download() left
  // behind.
  const auto before = listing(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish("2.51.0", archive, c.signature);
    if (!c.served.empty()) {
      // Replaces the archive page publish() just added, so the manifest's good signature now
      // covers bytes the server no longer sends.
      server.add_page("/download/" + archive.filename().string(), c.served, "application/gzip");
    }
    auto updater = make_updater();
    auto found = updater->check();
    ASSERT_TRUE(found && *found);
    auto downloaded = updater->download((*found)->rid);
    ASSERT_FALSE(downloaded);
    EXPECT_NE(downloaded.error().find(c.error), std::string::npos) << downloaded.error();
    EXPECT_EQ(listing(dir.path()), before) << "a file was left behind";
    // A failed download must not count as downloaded.
    auto installed = updater->install((*found)->rid);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("has not been downloaded"), std::string::npos);
    EXPECT_EQ(run_installed(install / "lunvor-desktop"), "2.50.0\n");
  }
}

TEST_F(ReleaseServer, DownloadIsBoundedInSize) {
  UpdaterLimits limits;
  // 64 bytes is far below any gzip-compressed tar archive here, so the limit is hit while
  // downloading.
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
  // Each call gets the bytes received so far and the total when the server announced one.
  auto downloaded = updater->download(rid, [&](uint64_t received, std::optional<uint64_t> total) {
    progress.emplace_back(received, total);
  });
  ASSERT_TRUE(downloaded) << downloaded.error();
  // The local archive file has the same bytes the server sends, so its size is what the last
  // progress call must report.
  uint64_t size = fs::file_size(dir / "lunvor-desktop_2.51.0_linux-x86_64.tar.gz");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().first, size);
  // TestServer's answer carries a length, so the total is known and equals the size.
  EXPECT_EQ(progress.back().second, std::optional<uint64_t>(size));

  auto installed = updater->install(rid);
  ASSERT_TRUE(installed) << installed.error();
  // install() returns the path of the new executable, which then prints the new version.
  EXPECT_EQ(*installed, (install / "lunvor-desktop").string());
  EXPECT_EQ(run_installed(*installed), "2.51.0\n");
  EXPECT_EQ(listing(install), kNewFiles);
  // apps must hold only the installation itself: no staging or old copy beside it.
  EXPECT_EQ(listing(apps), [] {
    std::vector<std::string> all{"Lunvor"};
    for (const auto& f : kNewFiles) all.push_back("Lunvor/" + f);
    return all;
  }()) << "nothing but the installation beside it";
  // Whatever was downloaded through TMPDIR is gone after the install.
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  // The downloaded archive is used up by the first install.
  EXPECT_FALSE(updater->install(rid)) << "an archive installs once";
}

// Without INSTALL the folder does not count as a portable installation, and install() refuses
// before changing anything.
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
  // Only the executable is left from the setup, and it is untouched.
  EXPECT_EQ(listing(install), std::vector<std::string>{"lunvor-desktop"});
  // apps then holds Lunvor and Lunvor/lunvor-desktop.
  EXPECT_EQ(listing(apps).size(), 2u);
}

TEST_F(ReleaseServer, InstallRefusesArchivesOfTheWrongShape) {
  // Each archive's first folder has the release's name, so that each is
  // refused for its own fault.
  const std::string top = "lunvor-desktop_2.51.0_linux-x86_64";
  // noexe holds a top folder with INSTALL but no executable.
  fs::path work = dir / "shapes", noexe = dir / "noexe";
  // Never run: every archive built here must be refused before anything from it is installed.
  write_text(work / top / "lunvor-desktop", "#!/bin/sh\necho bad\n", true);
  write_text(work / top / "INSTALL", "x");
  // A second top folder beside the release's own.
  write_text(work / "second" / "x", "x");
  write_text(noexe / top / "INSTALL", "x");
  // A link to a folder outside the archive; it goes into any archive that takes the whole top
  // folder.
  fs::create_directory_symlink("/etc", work / top / "link");
  // A stream cut short: the first 12 bytes, or half, of an archive whose
  // second file does not compress.
  write_text(work / top / "big", noise(4 << 20));
  fs::path whole = dir / "whole.tar.gz";
  // Only INSTALL and big go in, in that order, without the link.
  shell("tar -C " + sh_quote(work) + " -czf " + sh_quote(whole) + " " + top + "/INSTALL " + top +
        "/big");
  const std::string whole_bytes = read_text(whole);
  struct Case {
    const char* name;
    fs::path from;
    // An empty member list means the case uses `whole` cut to `cut` bytes.
    std::string members;  // empty: `whole` cut after `cut` bytes
    std::string error;
    size_t cut = 0;
  };
  // The error for a cut inside a file must name that file and then give a reason after the colon.
  const std::string cut_in_file = "unpacking " + top + "/big failed: ";
  std::vector<Case> cases = {
      {"two top folders", work, top + "/lunvor-desktop " + top + "/INSTALL second",
       "more than one top folder"},
      {"a symbolic link", work, top, "neither a file nor a folder"},
      {"no executable", noexe, top, "no executable lunvor-desktop"},
      // libarchive sets no error text for these; the error must still say why.
      {"a gzip stream cut off after 12 bytes", {}, "", "the update archive ", 12},
      {"a gzip stream cut off inside a file", {}, "", cut_in_file, whole_bytes.size() / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate archive per case, named by its index.
    fs::path archive =
        dir / (std::string("shape-") + std::to_string(&c - cases.data()) + ".tar.gz");
    if (c.members.empty()) {
      // The first `cut` bytes of the archive: 12, or half of whole_bytes.
      write_text(archive, whole_bytes.substr(0, c.cut));
    } else {
      shell("tar -C " + sh_quote(c.from) + " -czf " + sh_quote(archive) + " " + c.members);
    }
    // The cut or odd archive is signed as it is, so download() verifies it and only install() can
    // refuse it.
    publish("2.51.0", archive, sign(key, archive));
    auto updater = make_updater();
    auto found = updater->check();
    ASSERT_TRUE(found && *found);
    ASSERT_TRUE(updater->download((*found)->rid));
    auto installed = updater->install((*found)->rid);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
    // The error must carry a real reason even when the library gives none: no "(null)" in it and
    // no text ending in a bare ": ".
    EXPECT_EQ(installed.error().find("(null)"), std::string::npos) << installed.error();
    EXPECT_FALSE(installed.error().ends_with(": ")) << installed.error();
    EXPECT_EQ(listing(install), kOldFiles);
    // apps holds Lunvor, Lunvor/INSTALL and Lunvor/lunvor-desktop, and nothing else.
    EXPECT_EQ(listing(apps).size(), 3u) << "no staging folder left";
    // Refusal must also close the descriptor of the verified archive.
    EXPECT_EQ(open_files_under(dir.path()), 0) << "the verified archive is still open";
  }
}

TEST_F(ReleaseServer, InstallRefusesAnArchiveOfAnotherMachineTypeOrRelease) {
  // The manifest's entry for this machine names a genuinely signed archive
  // whose top folder is not this release's for this machine: nothing of it
  // is unpacked.
  struct Case {
    const char* name;
    std::string version, archive_version, machine;
    std::string error;
  };
  // The machine name after "linux-" may itself contain underscores, as x86_64_v2 does, and must be
  // read whole.
  const std::vector<Case> cases = {
      {"another machine type", "2.51.0", "", "aarch64",
       "the update archive is for linux-aarch64, not for this machine's linux-x86_64 (its top "
       "folder is lunvor-desktop_2.51.0_linux-aarch64)"},
      {"another machine name with underscores", "2.51.0", "", "x86_64_v2",
       "the update archive is for linux-x86_64_v2, not for this machine's linux-x86_64"},
      {"another release's folder", "2.52.0", "2.51.0", "x86_64",
       "the update archive's top folder is lunvor-desktop_2.52.0_linux-x86_64, not "
       "lunvor-desktop_2.51.0_linux-x86_64"},
      {"a folder of another name", "2.51.0", "", "",
       "the update archive's top folder is Lunvor, not lunvor-desktop_2.51.0_linux-x86_64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_portable_install();
    // For "another release's folder" the folder says 2.52.0 while VERSION and the manifest say
    // 2.51.0, so only the folder name is wrong.
    fs::path archive = make_release_archive(dir.path(), c.version, c.archive_version,
                                            c.machine.empty() ? "x86_64" : c.machine);
    // stem() twice strips ".gz" and ".tar", e.g. lunvor-desktop_2.51.0_linux-x86_64.tar.gz gives
    // the top folder's name, which is renamed to Lunvor before the archive is made again.
    if (c.machine.empty()) {  // the same release under another folder name
      fs::path work = dir / ("work-" + c.version);
      fs::rename(work / archive.stem().stem(), work / "Lunvor");
      archive = dir / "Lunvor.tar.gz";
      shell("tar -C " + sh_quote(work) + " -czf " + sh_quote(archive) + " Lunvor");
    }
    // The manifest always names 2.51.0 for this machine, whatever the archive holds.
    publish("2.51.0", archive, sign(key, archive));
    auto updater = make_updater();
    auto found = updater->check();
    ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
    ASSERT_TRUE(updater->download((*found)->rid));
    std::vector<std::string> steps;
    // The callback records each install step as it is reached.
    auto installed =
        updater->install((*found)->rid, [&](std::string_view step) { steps.emplace_back(step); });
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with(c.error)) << installed.error();
    // Only "staging" is reached: the top folder is checked before any member is unpacked.
    EXPECT_EQ(steps, std::vector<std::string>{"staging"}) << "something was unpacked";
    EXPECT_EQ(run_installed(install / "lunvor-desktop"), "2.50.0\n");
    EXPECT_EQ(listing(install), kOldFiles);
    EXPECT_EQ(listing(apps).size(), 3u) << "no staging folder left";
    EXPECT_EQ(open_files_under(dir.path()), 0) << "the verified archive is still open";
  }
}

// The install runs in a forked child that kills itself with SIGKILL at one step, so no cleanup
// code can run; the parent then checks what is left.
TEST_F(ReleaseServer, KillDuringInstallLeavesAWholeVersionThatStarts) {
  fs::path archive = make_release_archive(dir.path(), "2.51.0");
  // Cases in the order the install reports its steps.
  for (const char* step : {"staging", "unpacking", "unpacked", "swapped"}) {
    SCOPED_TRACE(step);
    make_portable_install();
    // Opened before the fork, so the child inherits the descriptor and the parent can close its
    // own copy.
    int fd = open(archive.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    pid_t child = fork();
    if (child == 0) {
      (void)install_archive(fd, install.string(), expect_2_51(), {},
                            [step](std::string_view reached) {
                              // Reaching the named step kills the child at once.
                              if (reached == step) raise(SIGKILL);
                            });
      // Reached only if the step never came; the parent's SIGKILL assertion then fails. _exit
      // skips the child's copy of gtest's exit handlers.
      _exit(0);
    }
    close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // Only a kill after the swap leaves 2.51.0 in place; at every earlier step the old
    // installation is still whole.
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

TEST_F(ReleaseServer, InstallRefusesAnArchiveOfAnotherVersionThanItsManifest) {
  // The signature covers the archive, not the manifest: the archive's own
  // VERSION decides what would be installed.
  struct Case {
    const char* name;
    const char* manifest;
    std::string archive_version;  // "-": no VERSION file
    const char* error;
  };
  // The version of the archive must equal the manifest's exactly, build metadata included:
  // 2.51.0+8 is refused against 2.51.0+7.
  std::vector<Case> cases = {
      {"an old release under a newer manifest", "9.9.9", "2.49.0",
       "the update archive holds version 2.49.0, not the release manifest's 9.9.9"},
      {"the running release under a newer manifest", "2.51.0", "2.50.0",
       "the update archive holds version 2.50.0, not the release manifest's 2.51.0"},
      {"another newer release than the manifest's", "2.51.0", "2.52.0",
       "the update archive holds version 2.52.0, not the release manifest's 2.51.0"},
      {"build metadata that differs", "2.51.0+7", "2.51.0+8",
       "the update archive holds version 2.51.0+8, not the release manifest's 2.51.0+7"},
      {"no VERSION file", "2.51.0", "-", "the update archive does not name its version"},
      {"a VERSION that is not a version", "2.51.0", "2.51",
       "the update archive's version \"2.51\" is not a semantic version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_portable_install();
    // The top folder is named after the manifest's version while VERSION holds archive_version, so
    // only VERSION disagrees.
    fs::path archive = make_release_archive(dir.path(), c.manifest, c.archive_version);
    // "-" first writes "-" into VERSION; the file is then removed and the archive made again
    // without it.
    if (c.archive_version == "-") {
      fs::path work = dir / (std::string("work-") + c.manifest);
      fs::remove(work / archive.stem().stem() / "VERSION");
      shell("tar -C " + sh_quote(work) + " -czf " + sh_quote(archive) + " " +
            sh_quote(archive.stem().stem().string()));
    }
    publish(c.manifest, archive, sign(key, archive));
    auto updater = make_updater();
    auto found = updater->check();
    ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
    ASSERT_TRUE(updater->download((*found)->rid));
    auto installed = updater->install((*found)->rid);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
    EXPECT_EQ(run_installed(install / "lunvor-desktop"), "2.50.0\n");
    EXPECT_EQ(listing(install), kOldFiles);
    EXPECT_EQ(listing(apps).size(), 3u) << "no staging folder left";
    EXPECT_EQ(open_files_under(dir.path()), 0) << "the verified archive is still open";
  }

  // Installed directly, an archive of the running version is not newer.
  fs::path archive = make_release_archive(dir.path(), "2.50.0");
  // O_CLOEXEC keeps the descriptor out of processes started through the shell.
  int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto same = *config::parse_semver("2.50.0");
  // Manifest and archive agree on 2.50.0, so the only fault is that it is not newer than the
  // running 2.50.0.
  auto installed = install_archive(fd, install.string(), {same, same, kPlatform});
  close(fd);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("which is not newer than the running 2.50.0"), std::string::npos)
      << installed.error();
  EXPECT_EQ(listing(install), kOldFiles);
}

TEST_F(ReleaseServer, InstalledFilesGetPackageModes) {
  // Whatever modes the archive carries: no setuid, setgid or sticky bit, no
  // group or world write; the owner can always replace the files later.
  std::string top = "lunvor-desktop_2.51.0_linux-x86_64";
  fs::path work = dir / "modes";
  write_text(work / top / "lunvor-desktop", "#!/bin/sh\necho 2.51.0\n", true);
  write_text(work / top / "INSTALL", "x");
  write_text(work / top / "VERSION", "2.51.0\n");
  write_text(work / top / "open", "x");
  write_text(work / top / "group", "x");
  write_text(work / top / "readonly", "x");
  fs::create_directories(work / top / "shared");
  fs::create_directories(work / top / "sticky");
  struct Mode {
    const char* name;
    mode_t archived, installed;
  };
  // Each installed mode equals the archived one ANDed with 0755, plus owner write: 0400 gives
  // 0600, 0444 gives 0644, 06755 gives 0755, 01777 gives 0755. The empty name is the top folder,
  // which becomes the installation itself.
  const std::vector<Mode> modes = {
      {"", 02777, 0755},        {"lunvor-desktop", 06755, 0755},
      {"INSTALL", 0644, 0644},  {"VERSION", 0444, 0644},
      {"open", 0777, 0755},     {"group", 0664, 0644},
      {"readonly", 0400, 0600}, {"shared", 0777, 0755},
      {"sticky", 01777, 0755},
  };
  // Applied after all files exist, including 02777 on the top folder itself.
  for (const Mode& m : modes) ASSERT_EQ(chmod((work / top / m.name).c_str(), m.archived), 0);
  fs::path archive = dir / (top + ".tar.gz");
  shell("tar -C " + sh_quote(work) + " -czf " + sh_quote(archive) + " " + top);
  int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto installed = install_archive(fd, install.string(), expect_2_51());
  close(fd);
  ASSERT_TRUE(installed) << installed.error();
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    struct stat info {};
    ASSERT_EQ(lstat((install / m.name).c_str(), &info), 0);
    // 07777 keeps the setuid, setgid and sticky bits in the comparison, not just the permissions.
    EXPECT_EQ(info.st_mode & 07777, m.installed) << std::oct << (info.st_mode & 07777);
  }
}

TEST_F(ReleaseServer, FoldersTheArchiveOnlyImpliesGetPackageModesWhateverTheUmask) {
  // An archive that lists files only (its folders are implied by their
  // paths), and folders listed before or after what they hold, unpacked
  // under a umask that leaves group write.
  std::string top = "lunvor-desktop_2.51.0_linux-x86_64";
  fs::path work = dir / "implied";
  write_text(work / top / "lunvor-desktop", "#!/bin/sh\necho 2.51.0\n", true);
  write_text(work / top / "INSTALL", "x");
  write_text(work / top / "VERSION", "2.51.0\n");
  write_text(work / top / "icons" / "32x32.png", "p");
  write_text(work / top / "deep" / "er" / "file", "x");
  write_text(work / top / "late" / "file", "x");
  write_text(work / top / "private" / "file", "x");
  write_text(work / top / "early" / "file", "x");
  ASSERT_EQ(chmod((work / top / "early").c_str(), 0777), 0);
  ASSERT_EQ(chmod((work / top / "late").c_str(), 0777), 0);
  ASSERT_EQ(chmod((work / top / "private").c_str(), 0700), 0);
  // icons, deep and deep/er are never listed, late and private follow their files, and early comes
  // before its file.
  const std::vector<std::string> members = {
      "lunvor-desktop", "INSTALL",      "VERSION", "icons/32x32.png", "deep/er/file", "late/file",
      "late",           "private/file", "private", "early",           "early/file"};
  std::string list;
  for (const auto& m : members) list += " " + sh_quote(top + "/" + m);
  fs::path archive = dir / (top + ".tar.gz");
  // --no-recursion puts only the listed entries into the archive, so the folders left out are
  // implied by their files' paths.
  shell("tar -C " + sh_quote(work) + " --no-recursion -czf " + sh_quote(archive) + list);
  int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Umask 002 keeps group write on anything created with mode 0777, so 0755 folders below show the
  // install sets modes itself.
  const mode_t saved = umask(002);
  auto installed = install_archive(fd, install.string(), expect_2_51());
  umask(saved);
  close(fd);
  ASSERT_TRUE(installed) << installed.error();
  struct Mode {
    const char* name;
    mode_t installed;
  };
  // private keeps its 0700 (0700 AND 0755, plus owner write), the listed 0777 folders become 0755,
  // and the implied folders get 0755.
  const std::vector<Mode> modes = {
      {"", 0755},        {"icons", 0755}, {"deep", 0755},    {"deep/er", 0755},      {"late", 0755},
      {"private", 0700}, {"early", 0755}, {"INSTALL", 0644}, {"deep/er/file", 0644},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    struct stat info {};
    ASSERT_EQ(lstat((install / m.name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, m.installed) << std::oct << (info.st_mode & 07777);
  }
}

TEST_F(ReleaseServer, InstallOntoAFullFileSystemFailsCleanly) {
  // The installation on a small tmpfs in a mount namespace of a child
  // process (root only): the archive holds more than fits.
  std::string top = "lunvor-desktop_2.51.0_linux-x86_64";
  fs::path work = dir / "large";
  write_text(work / top / "lunvor-desktop", "#!/bin/sh\necho 2.51.0\n", true);
  write_text(work / top / "INSTALL", "x");
  write_text(work / top / "VERSION", "2.51.0\n");
  // 6 MiB of random data that cannot fit the 2 MiB tmpfs.
  write_text(work / top / "data", noise(6 << 20));
  fs::path archive = dir / (top + ".tar.gz");
  shell("tar -C " + sh_quote(work) + " -czf " + sh_quote(archive) + " " + top);
  const fs::path small = dir / "small";
  fs::create_directories(small);

  // The child reports its outcome as text through this pipe, since its gtest assertions would not
  // reach the parent.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    // Each report ends the child; exit status 1 marks a short write.
    auto say = [&](const std::string& text) {
      ssize_t written = write(report[1], text.data(), text.size());
      _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    };
    // Needs root: a mount namespace of its own, made recursively private so the tmpfs never
    // appears outside the child, then a 2 MiB tmpfs over `small`.
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0) {
      say(std::string("skip:") + std::strerror(errno));
    }
    // The installation lives on the small tmpfs, while the archive stays on the larger file
    // system.
    const fs::path place = small / "apps" / "Lunvor";
    std::error_code error;
    fs::create_directories(place, error);
    write_text(place / "lunvor-desktop", "#!/bin/sh\necho 2.50.0\n", true);
    write_text(place / "INSTALL", "Unpack and run ./lunvor-desktop\n");
    int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    auto installed = install_archive(fd, place.string(), expect_2_51());
    // Error, listing and what the old executable prints go in one report, separated by line
    // breaks.
    std::string out = installed ? std::string("installed") : "error:" + installed.error();
    out += "\nlisting:";
    for (const auto& name : listing(small)) out += name + ",";
    out += "\nold:" + run_installed(place / "lunvor-desktop");
    say(out);
  }
  // Closing the parent's write end lets read() see end-of-file once the child has finished.
  close(report[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The install must fail with an error, not end the process by a signal.
  ASSERT_TRUE(WIFEXITED(status)) << "the install ended the process: signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (out.starts_with("skip:")) {
    GTEST_SKIP() << "needs root to mount a small tmpfs in a mount namespace of its own ("
                 << out.substr(5) << ")";
  }
  // The error names the member that did not fit, and the system's reason follows.
  EXPECT_TRUE(out.starts_with("error:unpacking lunvor-desktop_2.51.0_linux-x86_64/data failed: "))
      << out;
  EXPECT_NE(out.find("No space left on device\n"), std::string::npos) << out;
  // The tmpfs holds only the old installation: nothing half-unpacked and no staging folder.
  EXPECT_NE(
      out.find("\nlisting:apps,apps/Lunvor,apps/Lunvor/INSTALL,apps/Lunvor/lunvor-desktop,\n"),
      std::string::npos)
      << "the installation changed or a staging folder remained: " << out;
  EXPECT_NE(out.find("\nold:2.50.0\n"), std::string::npos) << out;
}

TEST_F(ReleaseServer, StalledDownloadFailsWithinTheRateWindowAndFreesTheUpdater) {
  // 64 KiB of a promised 1 MiB arrive, then nothing.
  StallingServer stalling(64 * 1024, 1 << 20);
  UpdaterLimits limits;
  // At least 1024 bytes per second over any 2 s window; after 64 KiB nothing more arrives, so the
  // download fails about 2 s later.
  limits.archive.min_rate = 1024;
  limits.archive.min_rate_window = std::chrono::seconds(2);
  auto updater = make_updater(limits);
  fs::path archive = make_release_archive(dir.path(), "2.51.0");
  // The real archive is signed and served first; the manifest below then points at the stalling
  // server instead.
  publish("2.51.0", archive, sign(key, archive));
  // The manifest names the stalling server's archive.
  json::Object entry{{"url", json::Value(stalling.url())},
                     {"signature", json::Value(base64(sign(key, archive)))}};
  json::Object platforms{{kPlatform, json::Value(std::move(entry))}};
  // Without notes or a date: check() still finds the release.
  json::Object manifest{{"version", json::Value("2.51.0")},
                        {"platforms", json::Value(std::move(platforms))}};
  server.add_page("/latest.json", json::write(json::Value(std::move(manifest))),
                  "application/json");
  auto found = updater->check();
  ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());

  auto downloaded = updater->download((*found)->rid);
  ASSERT_FALSE(downloaded);
  // The error names the address and the limits from `limits`: 1024 bytes per second and 2 s.
  EXPECT_EQ(downloaded.error(), "the download from " + stalling.url() +
                                    " stalled: less than 1024 bytes per second arrived for 2 s");
  // The partial download must be closed as well as removed.
  EXPECT_EQ(open_files_under(dir.path()), 0) << "the partial download is still there";
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  // A stalled download must not leave the updater busy: a new check() still works.
  auto again = updater->check();
  EXPECT_TRUE(again && *again) << (again ? "no update" : again.error());
}

}  // namespace
}  // namespace lunvor::updater
