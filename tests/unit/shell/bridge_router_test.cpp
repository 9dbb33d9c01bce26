// Reading page messages and routing bridge calls to their one answer.

#include "shell/bridge_router.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/access_control.h"
#include "shell/service_commands.h"
#include "shell/shell.h"
#include "support/fake_desktop.h"

namespace lunvor::shell {
namespace {

using lunvor::testing::FakeApp;
using lunvor::testing::RecordingResponder;

// The args field arrives as a string holding JSON text, and it is parsed into an object whose keys
// can be looked up. The page field is kept as page_url.
TEST(ReadPageMessage, ReadsNameAndArguments) {
  auto message = read_page_message(
      R"({"cmd":"set_server_origin","args":"{\"origin\":\"http://a\"}","page":"http://b:1/x"})");
  ASSERT_TRUE(message.has_value()) << message.error();
  EXPECT_EQ(message->command, "set_server_origin");
  EXPECT_EQ(message->page_url, "http://b:1/x");
  ASSERT_NE(message->args.find("origin"), nullptr);
  EXPECT_EQ(message->args.find("origin")->as_string(), "http://a");
}

// Every case must fail with an error that starts "malformed bridge". The cases are: empty text, an
// array, a missing cmd, a numeric cmd, missing args, args given as an object instead of a string,
// args text that is not JSON, a missing page, and a numeric page.
TEST(ReadPageMessage, RefusesMalformedMessages) {
  for (const char* text :
       {"", "[]", R"({"args":"{}","page":""})", R"({"cmd":5,"args":"{}","page":""})",
        R"({"cmd":"x","page":""})", R"({"cmd":"x","args":{},"page":""})",
        R"({"cmd":"x","args":"{not json","page":""})", R"({"cmd":"x","args":"{}"})",
        R"({"cmd":"x","args":"{}","page":1})"}) {
    SCOPED_TRACE(text);
    auto message = read_page_message(text);
    ASSERT_FALSE(message.has_value());
    EXPECT_TRUE(message.error().starts_with("malformed bridge")) << message.error();
  }
}

/// The application's own access control, as the shell holds it.
const config::AccessControl& access_control() {
  // This is a function-local static, so it is built on the first call and then shared by every
  // test here.
  static const config::AccessControl access = *config::build_access_control();
  return access;
}

// The responder records each answer given. handlers_asked records which handlers were consulted,
// in the order they ran.
struct Routed {
  RecordingResponder responder;
  std::vector<std::string> handlers_asked;
};

// Builds a call from the main window and webview, with a trusted origin and empty object
// arguments, so each test changes only the field it probes.
desktop::BridgeCall call_of(std::string name) {
  desktop::BridgeCall call;
  call.command = std::move(name);
  call.args = json::Object{};
  call.window_label = "main";
  call.webview_label = "main";
  call.page_url = "http://127.0.0.1:1/";
  call.origin_trusted = true;
  return call;
}

// Handlers are consulted in order. A handler that returns false passes the call on, and the first
// one that returns true ends the search, so the third handler is never asked.
TEST(RouteBridgeCall, FirstHandlerThatTakesTheCallAnswersIt) {
  FakeApp app;
  const config::AccessControl& access = access_control();
  Routed r;
  std::vector<CommandHandler> handlers = {
      [&](const desktop::BridgeCall&, desktop::AppHandle&, desktop::Responder&) {
        r.handlers_asked.push_back("first");
        return false;
      },
      [&](const desktop::BridgeCall& call, desktop::AppHandle&, desktop::Responder& responder) {
        r.handlers_asked.push_back("second");
        responder.resolve(json::Value(call.command));
        // A second answer after resolve is not counted: answers stays at 1 and the resolved value
        // is kept.
        responder.reject("a second answer is dropped");
        return true;
      },
      [&](const desktop::BridgeCall&, desktop::AppHandle&, desktop::Responder&) {
        r.handlers_asked.push_back("third");
        return true;
      },
  };
  // store_tokens must be admitted for the main window by the real access control, or no handler
  // would run at all.
  route_bridge_call(call_of("store_tokens"), access, handlers, app, r.responder);
  EXPECT_EQ(r.handlers_asked, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(r.responder.answers, 1);
  EXPECT_EQ(r.responder.resolved, json::Value("store_tokens"));
}

// The router answers on its own in three situations. It answers when no handler takes the call,
// and when a handler claims the call without answering. It also answers when the access control
// refuses the call, and in that case no handler is asked.
TEST(RouteBridgeCall, EveryCallGetsExactlyOneAnswer) {
  FakeApp app;
  struct Case {
    std::string command;
    std::string window;
    bool taken;
    bool handlers_asked;
    std::string expected;
  } cases[] = {
      // Admitted, but no handler takes it (no updater handler here).
      {"plugin:updater|check", "main", false, true, "command plugin:updater|check not found"},
      {"plugin:updater|check", "main", true, true, "command plugin:updater|check gave no answer"},
      // Refused before any handler sees it.
      {"no_such", "main", true, false, "Command no_such not allowed by ACL"},
      {"plugin:window|set_title", "main", true, false,
       "Command plugin:window|set_title not allowed by ACL"},
      {"store_tokens", "other", true, false, "Command store_tokens not allowed by ACL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    RecordingResponder responder;
    bool asked = false;
    std::vector<CommandHandler> handlers = {
        [&](const desktop::BridgeCall&, desktop::AppHandle&, desktop::Responder&) {
          asked = true;
          // The handler never answers, so when it returns true the router itself must reject with
          // "gave no answer".
          return c.taken;
        }};
    desktop::BridgeCall call = call_of(c.command);
    // The window label is varied so that an admitted command is shown to be refused when it comes
    // from another window.
    call.window_label = c.window;
    route_bridge_call(call, access_control(), handlers, app, responder);
    EXPECT_EQ(asked, c.handlers_asked);
    EXPECT_EQ(responder.answers, 1);
    EXPECT_EQ(responder.rejected, c.expected);
  }
}

// The scope is the opener's global scope from the application's own access control. Web, loopback,
// mail and phone links open, while file, script and unknown schemes are refused.
TEST(ServiceCommands, OpenerOpensWhatItsScopeAllows) {
  const config::PermissionScope* scope = access_control().global_scope("opener");
  ASSERT_NE(scope, nullptr);
  struct Case {
    const char* url;
    bool opened;
  } cases[] = {{"https://example.test/a", true},
               {"http://127.0.0.1:5/", true},
               {"mailto:a@b.test", true},
               {"tel:+49301234", true},
               {"file:///etc/passwd", false},
               {"javascript:alert(1)", false},
               {"httpx://x", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    FakeApp app;
    RecordingResponder responder;
    desktop::BridgeCall call = call_of("plugin:opener|open_url");
    call.args.set("url", json::Value(c.url));
    // The opener command counts as handled both when it opens the link and when it refuses it,
    // since either way it has answered.
    ASSERT_TRUE(handle_service_command(call, app, responder, scope));
    EXPECT_EQ(responder.answers, 1);
    EXPECT_EQ(app.links.opened.size(), c.opened ? 1u : 0u);
    if (!c.opened) {
      EXPECT_EQ(responder.rejected, std::string("Not allowed to open url ") + c.url);
    }
  }
}

// With a null scope every URL is refused, with the same message as a URL outside the scope.
TEST(ServiceCommands, WithoutAScopeTheOpenerOpensNothing) {
  FakeApp app;
  RecordingResponder responder;
  desktop::BridgeCall call = call_of("plugin:opener|open_url");
  call.args.set("url", json::Value("https://example.test/"));
  ASSERT_TRUE(handle_service_command(call, app, responder, nullptr));
  EXPECT_TRUE(app.links.opened.empty());
  EXPECT_EQ(responder.rejected, "Not allowed to open url https://example.test/");
}

// Only an absolute path of something that exists reaches the file manager,
// exactly as given; everything else is refused with the reason.
TEST(ServiceCommands, RevealItemInDirTakesOnlyExistingAbsolutePaths) {
  // The process id in the folder name keeps concurrent test runs from sharing a folder.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("lunvor-reveal-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "Ordner mit Leerzeichen");
  const std::string file = (dir / "a 'b' $(x).txt").string();
  std::ofstream(file) << "x";
  struct Case {
    json::Value path;
    std::string rejected;  // empty: revealed
  };
  // A path that is not a string is reported the same way as a missing key.
  const std::string missing_key =
      "invalid args `path` for command `reveal_item_in_dir`: command reveal_item_in_dir "
      "missing required key path";
  // "/" counts as an existing absolute path. An empty string is reported as not absolute. A valid
  // path with an embedded NUL byte and more text is refused whole, not cut at the NUL.
  const Case cases[] = {
      {json::Value(file), ""},
      {json::Value((dir / "Ordner mit Leerzeichen").string()), ""},
      {json::Value("/"), ""},
      {json::Value((dir / "missing.txt").string()),
       "Path does not exist: " + (dir / "missing.txt").string()},
      {json::Value("relative/file.txt"), "Path is not absolute: relative/file.txt"},
      {json::Value(""), "Path is not absolute: "},
      {json::Value(file + std::string(1, '\0') + "x"),
       "Path is not absolute: " + file + std::string(1, '\0') + "x"},
      {json::Value(1), missing_key},
      {json::Value(nullptr), missing_key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::write(c.path));
    FakeApp app;
    RecordingResponder responder;
    desktop::BridgeCall call = call_of("plugin:opener|reveal_item_in_dir");
    call.args.set("path", c.path);
    ASSERT_TRUE(handle_service_command(call, app, responder, nullptr));
    EXPECT_EQ(responder.answers, 1);
    if (c.rejected.empty()) {
      EXPECT_EQ(app.links.revealed, std::vector<std::string>{c.path.as_string()});
      // A successful reveal resolves with JSON null.
      EXPECT_EQ(responder.resolved, json::Value(nullptr));
    } else {
      EXPECT_TRUE(app.links.revealed.empty());
      EXPECT_EQ(responder.rejected, c.rejected);
    }
  }
  // The desktop's own failure is the answer.
  FakeApp app;
  // The fake's fail_with makes the reveal fail, and its message becomes the rejection text
  // verbatim.
  app.links.fail_with = "no file manager";
  RecordingResponder responder;
  desktop::BridgeCall call = call_of("plugin:opener|reveal_item_in_dir");
  call.args.set("path", json::Value(file));
  ASSERT_TRUE(handle_service_command(call, app, responder, nullptr));
  EXPECT_EQ(responder.rejected, "no file manager");
  std::filesystem::remove_all(dir);
}

// is_permission_granted resolves true, and notify takes its title and body from args.options.
TEST(ServiceCommands, NotificationsAndUnknownServiceCommands) {
  FakeApp app;
  RecordingResponder granted;
  ASSERT_TRUE(handle_service_command(call_of("plugin:notification|is_permission_granted"), app,
                                     granted, nullptr));
  EXPECT_EQ(granted.resolved, json::Value(true));

  RecordingResponder shown;
  desktop::BridgeCall notify = call_of("plugin:notification|notify");
  json::Value options = json::Object{};
  options.set("title", json::Value("T"));
  options.set("body", json::Value("B"));
  notify.args.set("options", options);
  ASSERT_TRUE(handle_service_command(notify, app, shown, nullptr));
  ASSERT_EQ(app.notes.shown.size(), 1u);
  EXPECT_EQ(app.notes.shown[0].title, "T");
  EXPECT_EQ(app.notes.shown[0].body, "B");

  RecordingResponder none;
  // Commands outside the service set return false, meaning not taken, and leave the responder
  // unanswered.
  EXPECT_FALSE(handle_service_command(call_of("plugin:updater|check"), app, none, nullptr));
  EXPECT_FALSE(handle_service_command(call_of("set_server_origin"), app, none, nullptr));
  EXPECT_EQ(none.answers, 0);
}

TEST(LocalUrl, NamesTheEmbeddedPages) {
  EXPECT_EQ(local_url("index.html"), "lunvor://localhost/index.html");
  EXPECT_EQ(local_url("/index.html"), "lunvor://localhost/index.html");
  EXPECT_TRUE(is_local_url("lunvor://localhost/index.html"));
  EXPECT_FALSE(is_local_url("lunvorx://localhost/"));
  EXPECT_FALSE(is_local_url("http://lunvor/"));
  EXPECT_FALSE(is_local_url("lunvor"));
}

}  // namespace
}  // namespace lunvor::shell
