// Reading page messages and routing bridge calls to their one answer.

#include <gtest/gtest.h>

#include "platform/bridge_router.h"
#include "platform/service_commands.h"
#include "platform/shell.h"
#include "support/fake_desktop.h"

namespace lunvor::platform {
namespace {

using lunvor::testing::FakeApp;
using lunvor::testing::RecordingResponder;

TEST(ReadPageMessage, ReadsNameAndArguments) {
  auto message = read_page_message(R"({"cmd":"set_server_origin","args":"{\"origin\":\"http://a\"}"})");
  ASSERT_TRUE(message.has_value()) << message.error();
  EXPECT_EQ(message->command, "set_server_origin");
  ASSERT_NE(message->args.find("origin"), nullptr);
  EXPECT_EQ(message->args.find("origin")->as_string(), "http://a");
}

TEST(ReadPageMessage, RefusesMalformedMessages) {
  for (const char* text : {"", "[]", R"({"args":"{}"})", R"({"cmd":5,"args":"{}"})",
                           R"({"cmd":"x"})", R"({"cmd":"x","args":{}})",
                           R"({"cmd":"x","args":"{not json"})"}) {
    SCOPED_TRACE(text);
    auto message = read_page_message(text);
    ASSERT_FALSE(message.has_value());
    EXPECT_TRUE(message.error().starts_with("malformed bridge")) << message.error();
  }
}

struct Routed {
  RecordingResponder responder;
  std::vector<std::string> handlers_asked;
};

BridgeCall call_of(std::string name) {
  BridgeCall call;
  call.command = std::move(name);
  call.args = json::Object{};
  call.window_label = "main";
  call.webview_label = "main";
  call.page_url = "http://127.0.0.1:1/";
  return call;
}

config::AccessControl real_access_control() {
  auto access = config::build_access_control();
  EXPECT_TRUE(access.has_value());
  return std::move(*access);
}

TEST(RouteBridgeCall, FirstHandlerThatTakesTheCallAnswersIt) {
  FakeApp app;
  config::AccessControl access = real_access_control();
  Routed r;
  std::vector<CommandHandler> handlers = {
      [&](const BridgeCall&, AppHandle&, Responder&) {
        r.handlers_asked.push_back("first");
        return false;
      },
      [&](const BridgeCall& call, AppHandle&, Responder& responder) {
        r.handlers_asked.push_back("second");
        responder.resolve(json::Value(call.command));
        responder.reject("a second answer is dropped");
        return true;
      },
      [&](const BridgeCall&, AppHandle&, Responder&) {
        r.handlers_asked.push_back("third");
        return true;
      },
  };
  route_bridge_call(call_of("store_tokens"), access, handlers, app, r.responder);
  EXPECT_EQ(r.handlers_asked, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(r.responder.answers, 1);
  EXPECT_EQ(r.responder.resolved, json::Value("store_tokens"));
}

TEST(RouteBridgeCall, RefusedUnknownOrUnansweredCallsGetTheShellsAnswer) {
  FakeApp app;
  config::AccessControl access = real_access_control();
  struct Case {
    std::string command;
    bool taken;
    std::string expected;
    bool handler_asked;
  } cases[] = {
      // Names outside the granted set never reach a handler.
      {"no_such", true, "Command no_such not allowed by ACL", false},
      {"plugin:window|set_title", true, "Command plugin:window|set_title not allowed by ACL", false},
      // Granted names that no handler takes, or that a handler leaves unanswered.
      {"plugin:updater|check", false, "command plugin:updater|check not found", true},
      {"plugin:updater|check", true, "command plugin:updater|check gave no answer", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    RecordingResponder responder;
    bool asked = false;
    std::vector<CommandHandler> handlers = {[&](const BridgeCall&, AppHandle&, Responder&) {
      asked = true;
      return c.taken;
    }};
    route_bridge_call(call_of(c.command), access, handlers, app, responder);
    EXPECT_EQ(responder.answers, 1);
    EXPECT_EQ(responder.rejected, c.expected);
    EXPECT_EQ(asked, c.handler_asked);
  }
}

TEST(ServiceCommands, OpenerOpensOnlyWebMailAndPhoneAddresses) {
  struct Case {
    const char* url;
    bool opened;
  } cases[] = {{"https://example.test/a", true}, {"http://127.0.0.1:5/", true},
               {"mailto:a@b.test", true},        {"tel:+49301234", true},
               {"file:///etc/passwd", false},     {"javascript:alert(1)", false},
               {"HTTPS://upper.test", false},     {"httpx://x", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    FakeApp app;
    RecordingResponder responder;
    BridgeCall call = call_of("plugin:opener|open_url");
    call.args.set("url", json::Value(c.url));
    ASSERT_TRUE(handle_service_command(call, app, responder));
    EXPECT_EQ(responder.answers, 1);
    EXPECT_EQ(app.links.opened.size(), c.opened ? 1u : 0u);
    if (!c.opened) {
      EXPECT_EQ(responder.rejected, std::string("Not allowed to open url ") + c.url);
    }
  }
}

TEST(ServiceCommands, NotificationsAndUnknownServiceCommands) {
  FakeApp app;
  RecordingResponder granted;
  ASSERT_TRUE(handle_service_command(call_of("plugin:notification|is_permission_granted"), app, granted));
  EXPECT_EQ(granted.resolved, json::Value(true));

  RecordingResponder shown;
  BridgeCall notify = call_of("plugin:notification|notify");
  json::Value options = json::Object{};
  options.set("title", json::Value("T"));
  options.set("body", json::Value("B"));
  notify.args.set("options", options);
  ASSERT_TRUE(handle_service_command(notify, app, shown));
  ASSERT_EQ(app.notes.shown.size(), 1u);
  EXPECT_EQ(app.notes.shown[0].title, "T");
  EXPECT_EQ(app.notes.shown[0].body, "B");

  RecordingResponder none;
  EXPECT_FALSE(handle_service_command(call_of("plugin:updater|check"), app, none));
  EXPECT_FALSE(handle_service_command(call_of("set_server_origin"), app, none));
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
}  // namespace lunvor::platform
