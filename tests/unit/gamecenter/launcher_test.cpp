/*
 * Drives launch_local_game end to end with SystemOpeners that point either at a missing path or at
 * recording shell scripts, plus a real probe program for the executable route. Refusal cases pin
 * the exact error text. Opener cases check the route chosen, the arguments and the environment the
 * opener received. Executable cases check argv, working directory, environment merge, standard
 * streams and stray descriptors as the probe records them. Every successful answer is compared
 * with expected_result, using the pid that the started child itself recorded. The last tests check
 * that finished children are reaped and that spawn_detached's reaper leaves other children's
 * statuses alone.
 */
#include "gamecenter/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launch_fixture.h"
#include "os/spawn.h"

namespace lunvor::gamecenter {
namespace {

using namespace launcher_test;

// The probe's path comes from a build-time macro.
const std::string kProbe = LUNVOR_LAUNCHER_PROBE;

// Builds the success answer the way write_launch_result lays it out. The pid is taken as text
// because it comes from the child's record, and it is inserted unquoted.
std::string expected_result(std::string_view method, std::string_view target, std::string pid) {
  std::string out = "{\"ok\":true,\"launched\":true,\"method\":";
  json::append_quoted(out, method);
  out += ",\"target\":";
  json::append_quoted(out, target);
  return out + ",\"pid\":" + pid + "}";
}

// Failures answer one text and start nothing. The openers point at a path that
// does not exist, so a route that wrongly reached them would answer
// "Failed to open ..." instead of the expected text.
TEST(LaunchLocalGame, RefusalsAndStartFailures) {
  TempDir tmp;
  // A real Game.app directory, so the trailing-slash case reaches exec on a directory and gets
  // EACCES.
  fs::create_directories(tmp / "Game.app");
  const std::string missing = tmp / "no-such-opener";
  // Both openers point at one missing path, so any case that reaches an opener fails with ENOENT
  // instead of its expected refusal.
  const SystemOpeners openers{.uri = missing, .bundle = missing};
  const std::string enoent = "No such file or directory (os error 2)";

  struct Case {
    std::string name, json, expected;
  };
  const Case cases[] = {
      {"empty text", "", "Invalid launch payload: EOF while parsing a value at line 1 column 0"},
      {"null field", R"({"launch_uri":null})",
       "Invalid launch payload: invalid type: null, expected a string at line 1 column 19"},
      {"empty object", "{}", "No valid executable_path or launch_uri provided"},
      {"only white space", payload({{"executable_path", " \t\u3000"}, {"launch_uri", "\u00a0\n "}}),
       "No valid executable_path or launch_uri provided"},
      {"macos_app with nothing", payload({{"store", "macos_app"}, {"launch_args", "-x"}}),
       "No valid executable_path or launch_uri provided"},
      {"pair of quotes", payload({{"executable_path", "\"\""}}), "Executable path is empty"},
      {"quotes of both kinds", payload({{"executable_path", " '' \"\" "}}),
       "Executable path is empty"},
      {"file scheme", payload({{"launch_uri", " file:///etc/passwd "}}),
       "Unsupported URI scheme: file:///etc/passwd"},
      {"steam with one slash", payload({{"launch_uri", "steam:/rungameid/1"}}),
       "Unsupported URI scheme: steam:/rungameid/1"},
      {"scheme test first", payload({{"launch_uri", "file://a\tb"}}),
       "Unsupported URI scheme: file://a\tb"},
      {"tab", payload({{"launch_uri", "steam://run\t1"}}), "Invalid control characters in URI"},
      {"line feed", payload({{"launch_uri", "steam://a\nb"}}), "Invalid control characters in URI"},
      {"U+0085", payload({{"launch_uri", "steam://a\u0085b"}}),
       "Invalid control characters in URI"},
      {"U+007F", payload({{"launch_uri", "STEAM://a\x7f"}}), "Invalid control characters in URI"},
      {"U+009F", payload({{"launch_uri", "lutris:\u009f"}}), "Invalid control characters in URI"},
      {"NUL", payload({{"launch_uri", std::string("steam://a\0b", 11)}}),
       "Invalid control characters in URI"},
      {"uri opener missing", payload({{"launch_uri", "steam://rungameid/10"}}),
       "Failed to open URI: " + enoent},
      {"bundle opener missing", payload({{"executable_path", "/Applications/Game.app"}}),
       "Failed to open macOS app bundle: " + enoent},
      {"NUL in an env var",
       payload({{"executable_path", "/Applications/Game.app"}}, {{"X", std::string("a\0b", 3)}}),
       "Failed to open macOS app bundle: nul byte found in provided data"},
      {"program missing", payload({{"executable_path", "/nonexistent/dir/game -w"}}),
       "Failed to launch executable '/nonexistent/dir/game': " + enoent},
      {"capital .APP before Contents",
       payload({{"executable_path", "/nonexistent/Game.APP/Contents/MacOS/Game"}}),
       "Failed to launch executable '/nonexistent/Game.APP/Contents/MacOS/Game': " + enoent},
      {"macos_app keeps the executable over the URI",
       payload({{"store", "macos_app"},
                {"executable_path", "/nonexistent/prog"},
                {"launch_uri", "steam://rungameid/10"}}),
       "Failed to launch executable '/nonexistent/prog': " + enoent},
      {"program not on PATH", payload({{"executable_path", "lunvor-no-such-program"}}),
       "Failed to launch executable 'lunvor-no-such-program': " + enoent},
      {"bundle with trailing slash runs the directory",
       payload({{"executable_path", tmp / "Game.app/"}}),
       "Failed to launch executable '" + (tmp / "Game.app/") +
           "': Permission denied (os error 13)"},
      {"working directory missing",
       payload({{"executable_path", kProbe}, {"working_dir", tmp / "missing"}}),
       "Failed to launch executable '" + kProbe + "': " + enoent},
      {"NUL in an argument",
       payload({{"executable_path", kProbe}, {"launch_args", std::string("a\0b", 3)}}),
       "Failed to launch executable '" + kProbe + "': nul byte found in provided data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // If the launch unexpectedly succeeds, the answer is printed before the test stops.
    auto result = launch_local_game(c.json, openers);
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error(), c.expected);
  }
}

// The URI and bundle routes hand their work to the opener; a recording script
// in its place shows exactly what it was given and that the answered pid is
// the opener's own.
TEST(LaunchLocalGame, OpenerRoutes) {
  TempDir tmp;
  // These directories are real because, as OpenerRoutes shows, an existing directory as
  // executable_path hands the launch to the URI when one is given.
  fs::create_directories(tmp / "steamapps/common/Game");
  fs::create_directories(tmp / "Installed Game");
  fs::create_directories(tmp / "Game.app");
  // env_seen shows which route passes env_vars on. Only the bundle cases with this map see "set";
  // the URI route leaves the variable unset.
  const std::map<std::string, std::string> env = {{"LUNVOR_TEST_VAR", "set"}};
  const std::string uri = "uri_protocol", bundle = "macos_open_app";

  struct Case {
    std::string name, json, method, target;
    std::vector<std::string> args;
    std::string env_seen;
  };
  // The first case's "-ignored" never reaches the URI opener. The bundle route passes "-a" and the
  // bundle path, then "--args" and the split launch_args. A program inside nested bundles opens
  // the outermost ".app". Store names compare exactly, so "MACOS_APP" and " macos_app" do not
  // count as macos_app. A URI is trimmed but keeps its case and its inner blanks.
  const std::vector<Case> cases = {
      {"steam directory with URI goes by URI",
       payload({{"store", "steam"},
                {"executable_path", tmp / "steamapps/common/Game"},
                {"launch_uri", "steam://rungameid/10"},
                {"launch_args", "-ignored"}},
               env),
       uri,
       "steam://rungameid/10",
       {"steam://rungameid/10"},
       "<unset>"},
      {"macos_app bundle beats the URI",
       payload({{"store", "macos_app"},
                {"executable_path", "/Applications/Game.app"},
                {"launch_uri", "steam://rungameid/10"}},
               env),
       bundle,
       "/Applications/Game.app",
       {"-a", "/Applications/Game.app"},
       "set"},
      {"capital .APP without URI",
       payload({{"store", "gog"}, {"executable_path", "  /Applications/GAME.APP "}}),
       bundle,
       "/Applications/GAME.APP",
       {"-a", "/Applications/GAME.APP"},
       "<unset>"},
      {"program inside a bundle opens the bundle",
       payload({{"executable_path", "/Apps/My Game.app/Contents/MacOS/Game.app/Contents/x"}}),
       bundle,
       "/Apps/My Game.app",
       {"-a", "/Apps/My Game.app"},
       "<unset>"},
      {"extra arguments follow --args",
       payload({{"store", "macos_app"},
                {"executable_path", "/Apps/Game.app"},
                {"launch_args", "-fullscreen 'two words' a\\b"}},
               env),
       bundle,
       "/Apps/Game.app",
       {"-a", "/Apps/Game.app", "--args", "-fullscreen", "two words", "a\\b"},
       "set"},
      {"other store prefers the URI over a path inside a bundle",
       payload({{"store", "epic"},
                {"executable_path", "/Apps/Game.app/Contents/MacOS/Game"},
                {"launch_uri", "com.epicgames.launcher://apps/x?action=launch"}}),
       uri,
       "com.epicgames.launcher://apps/x?action=launch",
       {"com.epicgames.launcher://apps/x?action=launch"},
       "<unset>"},
      {"store differing in case counts as another store",
       payload({{"store", "MACOS_APP"},
                {"executable_path", "/nonexistent/prog"},
                {"launch_uri", "heroic://launch/x"}}),
       uri,
       "heroic://launch/x",
       {"heroic://launch/x"},
       "<unset>"},
      {"store with a leading blank counts as another store",
       payload({{"store", " macos_app"},
                {"executable_path", "/nonexistent/prog"},
                {"launch_uri", "itch://games/1"}}),
       uri,
       "itch://games/1",
       {"itch://games/1"},
       "<unset>"},
      {"macos_app with a directory and a URI",
       payload({{"store", "macos_app"},
                {"executable_path", tmp / "Installed Game"},
                {"launch_uri", "gog://run/1"}}),
       uri,
       "gog://run/1",
       {"gog://run/1"},
       "<unset>"},
      {"bundle with trailing slash and URI",
       payload({{"executable_path", tmp / "Game.app/"}, {"launch_uri", "goggalaxy://x"}}),
       uri,
       "goggalaxy://x",
       {"goggalaxy://x"},
       "<unset>"},
      {"scheme in capitals keeps its case",
       payload({{"launch_uri", "\u3000 STEAM://rungameid/10\t"}}),
       uri,
       "STEAM://rungameid/10",
       {"STEAM://rungameid/10"},
       "<unset>"},
      {"blank inside the URI",
       payload({{"launch_uri", "lutris:rungame/doom 2"}}),
       uri,
       "lutris:rungame/doom 2",
       {"lutris:rungame/doom 2"},
       "<unset>"},
      {"URI equal to a prefix",
       payload({{"launch_uri", "retroarch://"}}),
       uri,
       "retroarch://",
       {"retroarch://"},
       "<unset>"},
      {"moonlight",
       payload({{"launch_uri", "moonlight://host/app"}}),
       uri,
       "moonlight://host/app",
       {"moonlight://host/app"},
       "<unset>"},
      {"http and https",
       payload({{"launch_uri", "HTTPS://game.invalid/x\u00fc"}}),
       uri,
       "HTTPS://game.invalid/x\u00fc",
       {"HTTPS://game.invalid/x\u00fc"},
       "<unset>"},
  };
  // The index gives each case its own opener script and record file, so a record left by one case
  // cannot satisfy the next.
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string record_path = tmp / ("record-" + std::to_string(i));
    const std::string opener =
        write_recording_opener(tmp / ("opener-" + std::to_string(i)), record_path);
    // One script serves both routes; the method in the answer tells which route was taken.
    auto result = launch_local_game(c.json, {.uri = opener, .bundle = opener});
    ASSERT_TRUE(result.has_value()) << result.error();
    // Blocks until the script has renamed its finished record into place.
    Record record = wait_for_record(record_path);
    // The pid in the answer must equal the script's own $$, so the launcher reports the opener
    // process it started.
    EXPECT_EQ(*result, expected_result(c.method, c.target, record.get("pid")));
    EXPECT_EQ(record.args, c.args);
    EXPECT_EQ(record.get("env:LUNVOR_TEST_VAR"), c.env_seen);
  }
}

// The fixture sets parent environment variables and opens a descriptor, so the tests can see what
// a child inherits, what env_vars overrides and which descriptors reach it.
class ExecutableRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    // LUNVOR_INHERITED is overridden to "child" by env_vars, while LUNVOR_KEPT exists only in the
    // parent and must arrive unchanged.
    setenv("LUNVOR_INHERITED", "parent", 1);
    setenv("LUNVOR_KEPT", "kept", 1);
    // A descriptor without close-on-exec that must not reach the game.
    m_leak_fd = open("/dev/null", O_RDONLY);
  }
  // Restores the parent environment and closes the descriptor opened in SetUp.
  void TearDown() override {
    unsetenv("LUNVOR_INHERITED");
    unsetenv("LUNVOR_KEPT");
    close(m_leak_fd);
  }

  /// The env_vars that make the probe record into `record_path`.
  static std::map<std::string, std::string> probe_env(const std::string& record_path) {
    // LUNVOR_PROBE_OUT names the probe's record file, and LUNVOR_PROBE_ENV lists the variables it
    // reports. LUNVOR_ABSENT is set nowhere, so the probe reports "<unset>". LUNVOR_ADDED's '='
    // and blank check that a value is passed whole.
    return {{"LUNVOR_PROBE_OUT", record_path},
            {"LUNVOR_PROBE_ENV", "LUNVOR_INHERITED,LUNVOR_KEPT,LUNVOR_ADDED,LUNVOR_ABSENT"},
            {"LUNVOR_INHERITED", "child"},
            {"LUNVOR_ADDED", "a=b c"}};
  }

  // Holds -1 until SetUp opens /dev/null.
  int m_leak_fd = -1;
};

// Real children: the probe records its arguments, environment, working
// directory and standard streams; the answered pid is its own.
TEST_F(ExecutableRoute, StartsTheProgramDirectly) {
  TempDir tmp;
  fs::create_directories(tmp / "dir with space");
  fs::create_directories(tmp / "Game.APP/Contents/MacOS");
  fs::create_directories(tmp / "wd");
  fs::create_directories(tmp / "bin");
  // Links to the probe under paths that exercise quoting, a capital ".APP" path, a prefix "my" for
  // the unquoted-blank case, and a bin directory for the PATH lookup.
  fs::create_symlink(kProbe, tmp / "dir with space/probe");
  fs::create_symlink(kProbe, tmp / "Game.APP/Contents/MacOS/probe");
  fs::create_symlink(kProbe, tmp / "my");
  fs::create_symlink(kProbe, tmp / "bin/lunvor-test-probe");
  // A program found on PATH keeps the test's own working directory instead of moving to a parent
  // directory.
  const std::string own_cwd = fs::current_path().string();

  struct Case {
    std::string name, executable, launch_args, working_dir, program;
    std::vector<std::string> args;
    std::string cwd;
  };
  const std::string spaced = tmp / "dir with space/probe";
  // In the first case the quoted program keeps its blank, the executable's own arguments come
  // before launch_args, and the unclosed quote in "tail\"" runs to the end. Without a working_dir
  // the child starts in the program's parent directory. "'spaced'\"\"" joins an empty quote onto
  // the same path. An unquoted "my game/probe" runs tmp/my with the argument "game/probe".
  const std::vector<Case> cases = {
      {"quoted program, split and extra arguments",
       "  '" + spaced + "' -a \"b c\"  ",
       "x\\y \"q 'r\" tail\"",
       "",
       spaced,
       {"-a", "b c", "x\\y", "q 'r", "tail"},
       tmp / "dir with space"},
      {"working directory trimmed", kProbe, "", "  " + (tmp / "wd") + "\t", kProbe, {}, tmp / "wd"},
      {"blank working directory means the program's parent",
       "'" + spaced + "'\"\"",
       "",
       "   ",
       spaced,
       {},
       tmp / "dir with space"},
      {"capital .APP is not a bundle",
       tmp / "Game.APP/Contents/MacOS/probe",
       "",
       "",
       tmp / "Game.APP/Contents/MacOS/probe",
       {},
       tmp / "Game.APP/Contents/MacOS"},
      {"unquoted blank splits the path",
       tmp / "my game/probe",
       "",
       "",
       tmp / "my",
       {"game/probe"},
       tmp.path().string()},
      {"program on the search path keeps our directory",
       "lunvor-test-probe",
       "--flag",
       "",
       "lunvor-test-probe",
       {"--flag"},
       own_cwd},
  };

  const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  // Putting tmp/bin first on PATH lets the bare name "lunvor-test-probe" resolve to the linked
  // probe.
  setenv("PATH", ((tmp / "bin") + ":" + old_path).c_str(), 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string record_path = tmp / ("record-" + std::to_string(i));
    // The empty launch_uri and the missing openers leave the executable route as the only one that
    // can succeed.
    auto result = launch_local_game(payload({{"executable_path", c.executable},
                                             {"launch_args", c.launch_args},
                                             {"working_dir", c.working_dir},
                                             {"launch_uri", ""}},
                                            probe_env(record_path)),
                                    {.uri = "/nonexistent", .bundle = "/nonexistent"});
    ASSERT_TRUE(result.has_value()) << result.error();
    Record record = wait_for_record(record_path);
    EXPECT_EQ(*result, expected_result("executable", c.program, record.get("pid")));
    // The probe records its argv[0] too, and this is the program as written, not a resolved path.
    std::vector<std::string> argv = {c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(record.args, argv);
    EXPECT_EQ(record.get("cwd"), c.cwd);
    EXPECT_EQ(record.get("env:LUNVOR_INHERITED"), "child");
    EXPECT_EQ(record.get("env:LUNVOR_KEPT"), "kept");
    EXPECT_EQ(record.get("env:LUNVOR_ADDED"), "a=b c");
    EXPECT_EQ(record.get("env:LUNVOR_ABSENT"), "<unset>");
    // All three standard streams are /dev/null, and an empty "fds" means no other descriptor,
    // m_leak_fd included, reached the probe.
    for (const char* fd : {"fd0", "fd1", "fd2"}) EXPECT_EQ(record.get(fd), "/dev/null") << fd;
    EXPECT_EQ(record.get("fds"), "");
  }
  setenv("PATH", old_path.c_str(), 1);
}

// A finished child is collected in the background: it leaves the process
// table instead of lingering as a zombie, for every route.
TEST_F(ExecutableRoute, FinishedChildrenLeaveNoZombie) {
  TempDir tmp;
  const std::string opener = write_recording_opener(tmp / "opener", tmp / "opened");
  const std::string record_path = tmp / "probe-record";
  // One launch goes by the executable route and one by the URI route; each child records its pid
  // at the paired path.
  const std::vector<std::pair<std::string, std::string>> launches = {
      {payload({{"executable_path", kProbe}}, probe_env(record_path)), record_path},
      {payload({{"launch_uri", "steam://rungameid/1"}}), tmp / "opened"},
  };
  for (const auto& [json, path] : launches) {
    SCOPED_TRACE(json);
    auto result = launch_local_game(json, {.uri = opener, .bundle = opener});
    ASSERT_TRUE(result.has_value()) << result.error();
    // Waits for the record and reads the pid from it.
    pid_t pid = std::stoi(wait_for_record(path).get("pid"));
    char state = '?';
    // disappears polls /proc/<pid>/stat. On failure the last state letter seen is printed, and 'Z'
    // there would mean a zombie.
    EXPECT_TRUE(disappears(pid, &state)) << "still in the process table, state " << state;
  }
}

// The background collection waits only for the launched child: a child the
// application started on its own (as the scanner does) keeps its exit status
// for its own waitpid.
TEST(SpawnDetached, LeavesOtherChildrenAlone) {
  // sleep 30 keeps the detached child alive while the own child below is spawned and waited for.
  auto game = os::spawn_detached("/bin/sleep", {"30"});
  ASSERT_TRUE(game.has_value()) << game.error();

  pid_t own = 0;
  const char* argv[] = {"/bin/sh", "-c", "exit 7", nullptr};
  // If the detached child's reaper collected any child, this waitpid would not return own with
  // exit status 7.
  ASSERT_EQ(posix_spawn(&own, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(own, &status, 0), own);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);

  // Ending the game makes its reaper collect it.
  ASSERT_EQ(kill(*game, SIGTERM), 0);
  char state = '?';
  // After SIGTERM the sleep ends, and its reaper must collect it.
  EXPECT_TRUE(disappears(*game, &state)) << "state " << state;
}

}  // namespace
}  // namespace lunvor::gamecenter
