// The bridge command table against the desktop fakes and an in-memory
// credential store: for each call the answer, the stream target sent (or
// none) and the credential-store entries afterwards. The commands that use
// the credential store run both ways: answered at once to a responder that
// cannot wait, and answered later, with the store reached from the credential
// worker and the answer given on the main (test) thread.

#include "bridge/bridge.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "../../support/fake_desktop.h"
#include "../../support/private_netns.h"
#include "config/identity.h"

namespace lunvor {
namespace {

using json::Value;
using Entries = std::map<std::pair<std::string, std::string>, std::string>;

// Builds a JSON object from key/value pairs in the given order; the keep-alive cases rely on that
// order to say which failing argument is reported first.
Value obj(std::initializer_list<std::pair<const char*, Value>> members) {
  json::Object o;
  for (const auto& [k, v] : members) o.emplace_back(k, v);
  return Value(std::move(o));
}

// Builds the tokens argument of store_tokens with the four fields it reads; refresh token and
// expiry have defaults, so most cases give only a URL and an access token.
Value tokens(const char* url, const char* access, const char* refresh = "r-1",
             int64_t expires = 1700000000) {
  return obj({{"server_url", url},
              {"access_token", access},
              {"refresh_token", refresh},
              {"expires_at_timestamp", expires}});
}

// The exact text the store should hold for these tokens, produced by write_auth_tokens, so that
// the cases can compare store entries as plain strings.
std::string record(const std::string& url, const std::string& access,
                   const std::string& refresh = "r-1", int64_t expires = 1700000000) {
  return write_auth_tokens(AuthTokens{url, access, refresh, expires});
}

// The origin that both the app state and the stream target start with; setting this same origin
// still counts as a send.
const std::string kDefaultOrigin(DEFAULT_SERVER_ORIGIN);
// Upper bound for every wait on another thread, so that a hang fails the test instead of stalling
// it.
constexpr auto kWait = std::chrono::seconds(10);

/// An application handle whose main loop is the test's thread: work posted
/// to it waits until the test runs it.
class QueuedApp : public testing::FakeApp {
 public:
  // Only queues the work; nothing runs until the test calls run_one, so the test can check the
  // state before a deferred answer is given.
  void run_on_main(std::function<void()> work) override {
    {
      std::lock_guard lock(m_mutex);
      m_posted.push_back(std::move(work));
    }
    m_posted_cv.notify_all();
  }
  /// Waits for the next posted work and runs it here; false when none came.
  bool run_one() {
    std::function<void()> work;
    {
      std::unique_lock lock(m_mutex);
      // The predicate ignores spurious wake-ups; after kWait with the queue still empty, the
      // method returns false.
      if (!m_posted_cv.wait_for(lock, kWait, [this] { return !m_posted.empty(); })) return false;
      work = std::move(m_posted.front());
      m_posted.pop_front();
    }
    // The work runs outside the lock, so it may post further work without a deadlock.
    work();
    return true;
  }
  /// Runs posted work until `done` holds; false when it stops coming first.
  bool run_until(const std::function<bool()>& done) {
    // done is checked before each run, so the method returns true at once if done already holds.
    while (!done()) {
      if (!run_one()) return false;
    }
    return true;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_posted_cv;
  std::deque<std::function<void()>> m_posted;
};

/// The in-memory store, with a gate that holds every call until the test
/// opens it, and the threads its calls came from.
class GatedStore : public testing::MemoryCredentialStore {
 public:
  // Every store call passes the gate before it reaches the in-memory store, so the test can hold
  // the call and record its thread.
  Result<std::string> read(std::string_view service, std::string_view account) override {
    pass_gate();
    return MemoryCredentialStore::read(service, account);
  }
  Result<void> write(std::string_view service, std::string_view account,
                     std::string_view text) override {
    pass_gate();
    return MemoryCredentialStore::write(service, account, text);
  }
  // Only later calls block; the calls that are waiting only wait for the gate to open, so closing
  // needs no notify.
  void close() {
    std::lock_guard lock(m_mutex);
    m_open = false;
  }
  void open() {
    {
      std::lock_guard lock(m_mutex);
      m_open = true;
    }
    // The notify comes after the unlock and wakes every held call together.
    m_cv.notify_all();
  }
  /// Waits until a call waits at the closed gate.
  bool wait_for_waiting_call() {
    std::unique_lock lock(m_mutex);
    // True once any call is blocked at the gate; false if none arrives within kWait.
    return m_cv.wait_for(lock, kWait, [this] { return m_waiting > 0; });
  }
  // Returns a copy, made under the lock, of the thread of each call that reached the gate, in the
  // order of arrival.
  std::vector<std::thread::id> call_threads() {
    std::lock_guard lock(m_mutex);
    return m_threads;
  }

 private:
  // Records the thread and raises m_waiting before it waits, and notifies so that
  // wait_for_waiting_call sees it; with the gate open, the wait returns at once.
  void pass_gate() {
    std::unique_lock lock(m_mutex);
    m_threads.push_back(std::this_thread::get_id());
    ++m_waiting;
    m_cv.notify_all();
    m_cv.wait(lock, [this] { return m_open; });
    --m_waiting;
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  // Open by default, so the tests that never close the gate run unhindered.
  bool m_open = true;
  int m_waiting = 0;
  std::vector<std::thread::id> m_threads;
};

// Members are built in declaration order: channel exists before state takes its sender, and
// receiver refers to channel's other half. The destructor body runs before any member is
// destroyed, so the gate is open when state ends; state is destroyed before the store and the app
// it was given.
struct Fixture {
  QueuedApp app;
  GatedStore store;
  std::pair<StreamTargetSender, StreamTargetReceiver> channel =
      base::make_watch(StreamTarget{kDefaultOrigin, std::nullopt});
  // state takes the sender, so every stream target sent by a command arrives at receiver.
  AppState state{store, kDefaultOrigin, std::move(channel.first)};
  StreamTargetReceiver& receiver = channel.second;
  testing::RecordingResponder responder;

  // The credential worker ends with the state; a call it holds must pass.
  ~Fixture() { store.open(); }

  /// A call from the connection page (which may change the server).
  bool call(const std::string& command, Value args,
            testing::RecordingResponder* answer_to = nullptr) {
    desktop::BridgeCall c;
    c.command = command;
    c.args = std::move(args);
    c.window_label = "main";
    c.local_page = true;
    // The return value tells whether the command is in the table; the answer goes to answer_to
    // when one is given, else to the fixture's responder.
    return dispatch_bridge_command(c, app, state, answer_to ? *answer_to : responder);
  }
  std::optional<StreamTarget> sent() {
    // Only sends not seen yet are reported, and they are marked seen, so two calls in a row after
    // one send give the target and then nullopt.
    if (!receiver.has_changed()) return std::nullopt;
    return receiver.borrow_and_mark_seen();
  }
};

// An aggregate, so cases can be written by position; the fields left out expect no success answer,
// no error answer, no send, an empty store and no hooks.
struct Case {
  std::string name;
  std::string command;
  Value args;
  std::optional<Value> resolved = std::nullopt;        // expected success answer
  std::optional<std::string> rejected = std::nullopt;  // expected error answer
  std::optional<StreamTarget> sent = std::nullopt;     // expected stream target, or none
  Entries entries = {};                                // credential store afterwards
  // prepare runs after the fixture is built and before the call; check runs after the common
  // expectations.
  std::function<void(Fixture&)> prepare = nullptr;
  std::function<void(Fixture&)> check = nullptr;
};

std::string args_error(const char* command, const char* key, const std::string& description) {
  // For example, args_error("x", "reason", "missing field `reason`") gives: invalid args `reason`
  // for command `x`: missing field `reason`.
  return std::string("invalid args `") + key + "` for command `" + command + "`: " + description;
}

// A store key is the pair of service name and server URL; this one belongs to the record stored
// for other.example.
const std::pair<std::string, std::string> kLunvorEntry = {"Lunvor", "https://other.example"};

/// Runs every case twice: answered at once, and with a responder that can
/// be answered later (then the store is never reached from the main thread,
/// and the answer comes on it). `modes` narrows that to one of the two.
void run_cases(const std::vector<Case>& cases, std::vector<bool> modes = {false, true}) {
  for (bool later : modes) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (later ? " (answered later)" : " (answered at once)"));
      // A fresh Fixture for each case and mode keeps the store, the channel and the responder from
      // carrying over between cases.
      Fixture f;
      f.responder.can_answer_later = later;
      if (c.prepare) c.prepare(f);
      // The command must be found in the table; in the later mode its answer may still be pending
      // here.
      ASSERT_TRUE(f.call(c.command, c.args));
      if (later) {
        // Runs the posted main-thread work until the one answer arrives, and fails if nothing is
        // posted for kWait.
        ASSERT_TRUE(f.app.run_until([&] { return f.responder.answers > 0; }));
        EXPECT_EQ(f.responder.answer_thread, std::this_thread::get_id());
        // No store call may come from the test's thread: in the later mode the credential work
        // never blocks the main thread.
        for (std::thread::id id : f.store.call_threads()) EXPECT_NE(id, std::this_thread::get_id());
      }
      // Exactly one answer in both modes, checked after any deferred work has run.
      EXPECT_EQ(f.responder.answers, 1);
      EXPECT_EQ(f.responder.resolved, c.resolved);
      EXPECT_EQ(f.responder.rejected, c.rejected);
      EXPECT_EQ(f.sent(), c.sent);
      EXPECT_EQ(f.store.entries, c.entries);
      if (c.check) c.check(f);
    }
  }
}

TEST(Bridge, NamesOutsideTheTableAreLeftUnanswered) {
  for (const char* name : {"launch_missiles", "Store_Tokens", "SET_SERVER_ORIGIN",
                           "show_notification ", "scan_local_game", "", "plugin:opener|open_url"}) {
    SCOPED_TRACE(name);
    Fixture f;
    // false means the name was not in the table: matching is exact, so a change of case, a
    // trailing blank, a near name and a plugin-style name all miss, and nothing else may happen.
    EXPECT_FALSE(f.call(name, obj({{"title", "x"}, {"url", "https://a.example"}})));
    EXPECT_EQ(f.responder.answers, 0);
    EXPECT_FALSE(f.sent());
    EXPECT_TRUE(f.app.notes.shown.empty());
  }
}

TEST(Bridge, KeepAliveAndPermissions) {
  // Builds a check of the shared keep-alive flag; every failing case expects false, which shows a
  // rejected call leaves the flag as it was.
  auto flag_is = [](bool expected) {
    return [expected](Fixture& f) { EXPECT_EQ(f.state.background_keep_alive->load(), expected); };
  };
  const char* cmd = "set_background_keep_alive";
  // In the off case the flag is set beforehand, so the call must clear it, and its extra key is
  // ignored. The permission commands accept both an empty object and null as args.
  run_cases({
      {"keep-alive on",
       cmd,
       obj({{"active", true}, {"reason", "video call"}}),
       Value(nullptr),
       std::nullopt,
       std::nullopt,
       {},
       nullptr,
       flag_is(true)},
      {"keep-alive off",
       cmd,
       obj({{"active", false}, {"reason", ""}, {"extra", 1}}),
       Value(nullptr),
       std::nullopt,
       std::nullopt,
       {},
       [](Fixture& f) { f.state.background_keep_alive->store(true); },
       flag_is(false)},
      {"reason missing",
       cmd,
       obj({{"active", true}}),
       std::nullopt,
       args_error(cmd, "reason", "missing field `reason`"),
       std::nullopt,
       {},
       nullptr,
       flag_is(false)},
      {"active as 1",
       cmd,
       obj({{"active", 1}, {"reason", "x"}}),
       std::nullopt,
       args_error(cmd, "active", "invalid type: integer `1`, expected a boolean"),
       std::nullopt,
       {},
       nullptr,
       flag_is(false)},
      // Arguments are read in order: the first failure is the one reported.
      {"both wrong",
       cmd,
       obj({{"active", "yes"}, {"reason", 5}}),
       std::nullopt,
       args_error(cmd, "active", "invalid type: string \"yes\", expected a boolean"),
       std::nullopt,
       {},
       nullptr,
       flag_is(false)},
      {"reason a number",
       cmd,
       obj({{"active", true}, {"reason", 5}}),
       std::nullopt,
       args_error(cmd, "reason", "invalid type: integer `5`, expected a string"),
       std::nullopt,
       {},
       nullptr,
       flag_is(false)},
      {"permission state", "is_notification_permission_granted", obj({}), Value(true)},
      {"permission request", "request_notification_permission", Value(nullptr), Value("granted")},
  });
}

TEST(Bridge, Notifications) {
  // Collects the title and body of each shown notification, in order, and compares the list.
  auto shown = [](std::vector<std::pair<std::string, std::string>> expected) {
    return [expected](Fixture& f) {
      std::vector<std::pair<std::string, std::string>> got;
      for (const auto& s : f.app.notes.shown) got.emplace_back(s.title, s.body);
      EXPECT_EQ(got, expected);
    };
  };
  const char* cmd = "show_notification";
  // A missing or null body shows an empty body. When the notification service fails, nothing is
  // shown. When the server refuses, the notification is recorded as shown and the answer is the
  // server's error text.
  run_cases(
      {
          {"title and body",
           cmd,
           obj({{"title", "Anna"}, {"body", "Hallo"}}),
           Value(nullptr),
           std::nullopt,
           std::nullopt,
           {},
           nullptr,
           shown({{"Anna", "Hallo"}})},
          {"body missing",
           cmd,
           obj({{"title", "Anna"}}),
           Value(nullptr),
           std::nullopt,
           std::nullopt,
           {},
           nullptr,
           shown({{"Anna", ""}})},
          {"body null",
           cmd,
           obj({{"title", "Anna"}, {"body", nullptr}}),
           Value(nullptr),
           std::nullopt,
           std::nullopt,
           {},
           nullptr,
           shown({{"Anna", ""}})},
          {"body a number",
           cmd,
           obj({{"title", "Anna"}, {"body", 3}}),
           std::nullopt,
           args_error(cmd, "body", "invalid type: integer `3`, expected a string"),
           std::nullopt,
           {},
           nullptr,
           shown({})},
          {"title missing",
           cmd,
           obj({{"body", "Hallo"}}),
           std::nullopt,
           args_error(cmd, "title", "missing field `title`"),
           std::nullopt,
           {},
           nullptr,
           shown({})},
          {"title null",
           cmd,
           obj({{"title", nullptr}}),
           std::nullopt,
           args_error(cmd, "title", "invalid type: null, expected a string"),
           std::nullopt,
           {},
           nullptr,
           shown({})},
          {"service fails",
           cmd,
           obj({{"title", "Anna"}}),
           std::nullopt,
           std::string("no notification server"),
           std::nullopt,
           {},
           [](Fixture& f) { f.app.notes.fail_with = "no notification server"; },
           shown({})},
          {"the server refuses it",
           cmd,
           obj({{"title", "Anna"}, {"body", "Hallo"}}),
           std::nullopt,
           std::string("Too many notifications"),
           std::nullopt,
           {},
           [](Fixture& f) { f.app.notes.server_error = "Too many notifications"; },
           shown({{"Anna", "Hallo"}})},
      },
      // The answer is the server's, so it always comes later.
      {true});
}

TEST(Bridge, ShowNotificationAnswersOnlyWhenTheServerHas) {
  // Runs once with a server that accepts and once with a server that refuses; hold_answers keeps
  // the fake's reply back until answer_held.
  for (const Result<void>& server : {Result<void>{}, Result<void>(fail("Notify refused"))}) {
    SCOPED_TRACE(server ? "shown" : "refused");
    Fixture f;
    f.responder.can_answer_later = true;
    f.app.notes.hold_answers = true;
    ASSERT_TRUE(f.call("show_notification", obj({{"title", "Anna"}})));
    EXPECT_EQ(f.responder.answers, 0) << "answered before the notification server";
    // The responder is marked detached while its answer is still to come.
    EXPECT_TRUE(f.responder.detached);
    // Releasing the held reply leads to the answer, which run_until then has to run on the test's
    // thread.
    f.app.notes.answer_held(server);
    ASSERT_TRUE(f.app.run_until([&] { return f.responder.answers > 0; }));
    EXPECT_EQ(f.responder.answer_thread, std::this_thread::get_id()) << "on the main thread";
    EXPECT_EQ(f.responder.answers, 1);
    if (server) {
      EXPECT_EQ(f.responder.resolved, std::optional<Value>(Value(nullptr)));
    } else {
      EXPECT_EQ(f.responder.rejected, std::optional<std::string>("Notify refused"));
    }
  }
  // A responder that cannot answer later gets no answer that would hide
  // the server's, and nothing is shown.
  Fixture f;
  // The default responder cannot answer later, so the command must refuse at once rather than
  // resolve before the server replies.
  ASSERT_TRUE(f.call("show_notification", obj({{"title", "Anna"}})));
  EXPECT_EQ(
      f.responder.rejected,
      std::optional<std::string>("show_notification cannot wait for the notification server here"));
  EXPECT_TRUE(f.app.notes.shown.empty());
}

TEST(Bridge, StoreTokens) {
  const char* cmd = "store_tokens";
  const std::string port_url = "https://home.example:8443";
  // Blanks around the URL are trimmed, and the trimmed URL becomes both the stream target and the
  // store key. An empty access token and a negative expiry are still stored and sent. Invalid URLs
  // and bad arguments reject with nothing sent or stored, and a store failure rejects with the
  // store's error text.
  run_cases({
      {"blanks around an https URL with a port", cmd,
       obj({{"tokens", tokens(" \t https://home.example:8443 \n", "acc-1")}}), Value(nullptr),
       std::nullopt, StreamTarget{port_url, "acc-1"},
       Entries{{{"Lunvor", port_url}, record(port_url, "acc-1")}}},
      {"empty access token is stored and sent", cmd,
       obj({{"tokens", tokens("https://home.example", "", "", -5)}}), Value(nullptr), std::nullopt,
       StreamTarget{"https://home.example", std::string()},
       Entries{{{"Lunvor", "https://home.example"}, record("https://home.example", "", "", -5)}}},
      {"scheme ftp", cmd, obj({{"tokens", tokens("ftp://home.example", "acc")}}), std::nullopt,
       std::string("Unsupported URL scheme: ftp")},
      {"relative URL", cmd, obj({{"tokens", tokens("home.example", "acc")}}), std::nullopt,
       std::string("Invalid URL: relative URL without a base")},
      {"refresh token missing", cmd,
       obj({{"tokens", obj({{"server_url", "https://h.example"},
                            {"access_token", "a"},
                            {"expires_at_timestamp", 1}})}}),
       std::nullopt, args_error(cmd, "tokens", "missing field `refresh_token`")},
      {"tokens missing", cmd, obj({{"token", tokens("https://h.example", "a")}}), std::nullopt,
       args_error(cmd, "tokens", "missing field `tokens`")},
      {"credential store fails",
       cmd,
       obj({{"tokens", tokens("https://h.example", "a")}}),
       std::nullopt,
       std::string("keyring locked"),
       std::nullopt,
       {},
       [](Fixture& f) { f.store.fail_with = "keyring locked"; }},
  });
  // The record as an array of its four values is read too.
  Fixture f;
  ASSERT_TRUE(f.call(cmd, obj({{"tokens", Value(json::Array{"https://h.example", "a", "r", 7})}})));
  EXPECT_EQ(f.responder.resolved, Value(nullptr));
  // The send carries only the URL and the access token; the refresh token and the expiry are not
  // part of the stream target.
  EXPECT_EQ(f.sent(), (StreamTarget{"https://h.example", "a"}));
}

TEST(Bridge, SetServerOrigin) {
  const char* cmd = "set_server_origin";
  // The record stored for other.example; with_record places it before the call, and the cases that
  // use it expect it unchanged afterwards.
  const Entries stored = {{kLunvorEntry, record("https://other.example", "tok-9")}};
  auto with_record = [stored](Fixture& f) { f.store.entries = stored; };
  // The token is looked up by the exact trimmed origin, so other.example/ finds no record. When
  // the origin lock is poisoned, the call rejects, sends nothing and leaves the store as prepared.
  run_cases({
      {"no stored record", cmd, obj({{"origin", "  https://other.example  "}}), Value(nullptr),
       std::nullopt, StreamTarget{"https://other.example", std::nullopt}},
      {"stored record", cmd, obj({{"origin", "https://other.example"}}), Value(nullptr),
       std::nullopt, StreamTarget{"https://other.example", "tok-9"}, stored, with_record},
      // A record for a differently spelled URL is another account.
      {"trailing slash is another account", cmd, obj({{"origin", "https://other.example/"}}),
       Value(nullptr), std::nullopt, StreamTarget{"https://other.example/", std::nullopt}, stored,
       with_record},
      {"unchanged origin still sends", cmd, obj({{"origin", kDefaultOrigin}}), Value(nullptr),
       std::nullopt, StreamTarget{kDefaultOrigin, std::nullopt}},
      {"scheme mailto", cmd, obj({{"origin", "mailto:a@b.example"}}), std::nullopt,
       std::string("Unsupported URL scheme: mailto")},
      {"origin a number", cmd, obj({{"origin", 42}}), std::nullopt,
       args_error(cmd, "origin", "invalid type: integer `42`, expected a string")},
      {"poisoned lock", cmd, obj({{"origin", "https://other.example"}}), std::nullopt,
       std::string("poisoned lock: another task failed inside"), std::nullopt, stored,
       [with_record](Fixture& f) {
         with_record(f);
         // Poisons the origin lock, so the command's attempt to take it fails with the
         // poisoned-lock error.
         f.state.server_origin.poison_for_test();
       }},
  });
  // The stored origin is the trimmed text; the shell is told the same text
  // (only after a success) so that it trusts that server.
  Fixture f;
  // A rejected origin comes first, so trusted_servers must end up holding only the later, accepted
  // one.
  ASSERT_TRUE(f.call(cmd, obj({{"origin", "mailto:a@b.example"}})));
  ASSERT_TRUE(f.call(cmd, obj({{"origin", "\u00A0https://Other.Example:8443/x "}})));
  std::string current;
  f.state.server_origin.with_lock([&](std::string& origin) { current = origin; });
  // The case of the scheme and host is kept as given; validation returns the trimmed text without
  // rewriting it.
  EXPECT_EQ(current, "https://Other.Example:8443/x");
  EXPECT_EQ(f.app.trusted_servers, std::vector<std::string>{"https://Other.Example:8443/x"});
}

// While the credential store holds its calls, the main thread gets every call
// back unanswered at once; the answers and sends then follow in call order.
TEST(Bridge, CredentialCommandsAnswerLaterInCallOrder) {
  Fixture f;
  // With the gate closed, the first store call blocks in the credential worker, and the other two
  // calls queue behind it.
  f.store.close();
  const std::string other = "https://other.example";
  testing::RecordingResponder first, stored, second;
  for (auto* r : {&first, &stored, &second}) r->can_answer_later = true;
  ASSERT_TRUE(f.call("set_server_origin", obj({{"origin", other}}), &first));
  ASSERT_TRUE(f.call("store_tokens", obj({{"tokens", tokens(other.c_str(), "tok-2")}}), &stored));
  ASSERT_TRUE(f.call("set_server_origin", obj({{"origin", other}}), &second));
  // Waits until the worker is held inside a store call, so the checks below see the state before
  // any answer.
  ASSERT_TRUE(f.store.wait_for_waiting_call());
  for (auto* r : {&first, &stored, &second}) EXPECT_EQ(r->answers, 0);
  // Nothing is sent and no server is trusted yet: set_server_origin does both only when its answer
  // is given.
  EXPECT_FALSE(f.sent());
  EXPECT_TRUE(f.app.trusted_servers.empty());

  // Opening the gate lets the worker finish the queued calls in order; each answer then waits for
  // the main loop that run_until drives.
  f.store.open();
  // The origin was set before the tokens were stored: no token yet.
  ASSERT_TRUE(f.app.run_until([&] { return first.answers > 0; }));
  EXPECT_EQ(first.resolved, Value(nullptr));
  EXPECT_EQ(f.sent(), (StreamTarget{other, std::nullopt}));
  EXPECT_EQ(f.app.trusted_servers, std::vector<std::string>{other});
  ASSERT_TRUE(f.app.run_until([&] { return stored.answers > 0; }));
  EXPECT_EQ(stored.resolved, Value(nullptr));
  EXPECT_EQ(f.sent(), (StreamTarget{other, "tok-2"}));
  ASSERT_TRUE(f.app.run_until([&] { return second.answers > 0; }));
  EXPECT_EQ(second.resolved, Value(nullptr));
  // The second origin call finds the token that store_tokens wrote just before it, so the store
  // read happened after that write.
  EXPECT_EQ(f.sent(), (StreamTarget{other, "tok-2"}));
  for (auto* r : {&first, &stored, &second}) EXPECT_EQ(r->answers, 1);
}

// A page cannot pile up requests behind a store that does not answer: past
// the queue's limit a call is refused at once, the waiting ones still run.
TEST(Bridge, CredentialRequestsWaitingAreBounded) {
  Fixture f;
  f.store.close();
  // One call runs and waits at the gate, up to kCredentialQueueLimit more may wait in the queue,
  // and the last one is one too many.
  std::vector<testing::RecordingResponder> responders(kCredentialQueueLimit + 2);
  auto store_call = [&](size_t i) {
    responders[i].can_answer_later = true;
    std::string url = "https://h" + std::to_string(i) + ".example";
    return f.call("store_tokens", obj({{"tokens", tokens(url.c_str(), "a")}}), &responders[i]);
  };
  ASSERT_TRUE(store_call(0));
  ASSERT_TRUE(f.store.wait_for_waiting_call());  // the first one runs and waits
  for (size_t i = 1; i <= kCredentialQueueLimit; ++i) ASSERT_TRUE(store_call(i));
  // The call is still found in the table, so the return value is true even though the call is
  // refused.
  ASSERT_TRUE(store_call(kCredentialQueueLimit + 1));
  // The call over the limit is answered at once, even though its responder could answer later.
  EXPECT_EQ(responders.back().answers, 1);
  EXPECT_EQ(responders.back().rejected,
            "The credential store is busy: too many requests are waiting for it");

  f.store.open();
  // Answers come in call order, so when the last queued call has its answer, every earlier call
  // has one too.
  ASSERT_TRUE(f.app.run_until([&] { return responders[kCredentialQueueLimit].answers > 0; }));
  for (size_t i = 0; i <= kCredentialQueueLimit; ++i) {
    EXPECT_EQ(responders[i].resolved, Value(nullptr)) << i;
  }
  // Each accepted call stored its own URL; the refused call stored nothing.
  EXPECT_EQ(f.store.entries.size(), kCredentialQueueLimit + 1);
}

TEST(Bridge, OpenInBrowser) {
  auto opened = [](std::vector<std::string> expected) {
    return [expected](Fixture& f) { EXPECT_EQ(f.app.links.opened, expected); };
  };
  const char* cmd = "open_in_browser";
  // The URL is trimmed before it is opened. Non-http schemes are refused before the opener runs,
  // and an opener failure rejects with the opener's text.
  run_cases({
      {"https with blanks",
       cmd,
       obj({{"url", " https://example.org/a?b=1 "}}),
       Value(nullptr),
       std::nullopt,
       std::nullopt,
       {},
       nullptr,
       opened({"https://example.org/a?b=1"})},
      {"mailto",
       cmd,
       obj({{"url", "mailto:someone@example.org"}}),
       std::nullopt,
       std::string("Unsupported URL scheme: mailto"),
       std::nullopt,
       {},
       nullptr,
       opened({})},
      {"javascript",
       cmd,
       obj({{"url", "javascript:alert(1)"}}),
       std::nullopt,
       std::string("Unsupported URL scheme: javascript"),
       std::nullopt,
       {},
       nullptr,
       opened({})},
      {"opener fails",
       cmd,
       obj({{"url", "http://example.org"}}),
       std::nullopt,
       std::string("no handler"),
       std::nullopt,
       {},
       [](Fixture& f) { f.app.links.fail_with = "no handler"; },
       opened({})},
      {"url missing",
       cmd,
       obj({{"href", "https://example.org"}}),
       std::nullopt,
       args_error(cmd, "url", "missing field `url`"),
       std::nullopt,
       {},
       nullptr,
       opened({})},
  });
}

TEST(Bridge, GameLibraryAndWakeOnLanArguments) {
  auto resolved_text_starts = [](std::string prefix) {
    return [prefix](Fixture& f) {
      // Checks that the answer is a string that starts with prefix; rfind at position 0 tests only
      // the start.
      ASSERT_TRUE(f.responder.resolved && f.responder.resolved->is_string());
      EXPECT_EQ(f.responder.resolved->as_string().rfind(prefix, 0), 0u)
          << f.responder.resolved->as_string();
    };
  };
  // These answers come from the game library; only their form is checked.
  struct Loose {
    std::string name, command;
    Value args;
    std::function<void(Fixture&)> check;
  };
  const Loose loose[] = {
      {"scan without customPaths", "scan_local_games", obj({}),
       resolved_text_starts("{\"ok\":true,")},
      {"scan with customPaths null", "scan_local_games", obj({{"customPaths", nullptr}}),
       resolved_text_starts("{\"ok\":true,")},
      {"launch with an invalid payload", "launch_local_game", obj({{"payloadJson", "nope"}}),
       [](Fixture& f) {
         ASSERT_TRUE(f.responder.rejected);
         EXPECT_EQ(f.responder.rejected->rfind("Invalid launch payload: ", 0), 0u);
       }},
  };
  // These run once, with the default responder, outside run_cases, since only the form of the
  // library's answer is known.
  for (const auto& c : loose) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ASSERT_TRUE(f.call(c.command, c.args));
    EXPECT_EQ(f.responder.answers, 1);
    c.check(f);
  }
  // Argument errors name the field and the kind of JSON found instead; a sequence that holds a
  // number fails on its element.
  run_cases({
      {"customPaths holding a number", "scan_local_games",
       obj({{"customPaths", Value(json::Array{"/games", 7})}}), std::nullopt,
       args_error("scan_local_games", "customPaths",
                  "invalid type: integer `7`, expected a string")},
      {"customPaths a text", "scan_local_games", obj({{"customPaths", "/games"}}), std::nullopt,
       args_error("scan_local_games", "customPaths",
                  "invalid type: string \"/games\", expected a sequence")},
      {"payloadJson an object", "launch_local_game", obj({{"payloadJson", obj({})}}), std::nullopt,
       args_error("launch_local_game", "payloadJson", "invalid type: map, expected a string")},
      {"mac missing", "send_wol_packet", obj({}), std::nullopt,
       args_error("send_wol_packet", "mac", "missing field `mac`")},
      {"mac a list", "send_wol_packet", obj({{"mac", Value(json::Array{})}}), std::nullopt,
       args_error("send_wol_packet", "mac", "invalid type: sequence, expected a string")},
      // Refused before any socket exists.
      {"mac invalid", "send_wol_packet", obj({{"mac", "default"}}), std::nullopt,
       std::string("Ungültige MAC-Adresse")},
  });
}

TEST(Bridge, SendWolPacketInsidePrivateNamespace) {
  // Runs the body in a private network namespace with broadcast_link set, so a real datagram can
  // be sent and caught there.
  auto outcome = testing::run_in_private_netns(
      [](std::string& out) {
        // A UDP listener on port 9, on every local address, catches the packet the command sends.
        int listener = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(9);
        // Exit codes tell the failures apart: 2 means bind failed, 3 means the wrong size or no
        // datagram, and 0 means success.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return 2;
        // A five-second receive timeout keeps recv from blocking forever when nothing is sent.
        timeval tv{5, 0};
        ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        Fixture f;
        // Upper-case DEFAULT is accepted here, while lower-case default was refused in the
        // argument test above.
        f.call("send_wol_packet", obj({{"mac", "DEFAULT"}}));
        uint8_t buf[256];
        ssize_t n = ::recv(listener, buf, sizeof buf, 0);
        // The answer text is handed out through out, so the parent can compare it and show it when
        // the exit code is wrong.
        out = f.responder.resolved ? json::write(*f.responder.resolved)
                                   : f.responder.rejected.value_or("no answer");
        // recv returns -1 on a timeout, so both silence and a datagram of another size than 102
        // give exit code 3.
        return n == 102 ? 0 : 3;
      },
      /*broadcast_link=*/true);
  LUNVOR_NEED_NETNS(outcome);
  // The output is streamed into the failure message, so a wrong exit code also shows what the
  // command answered.
  EXPECT_EQ(outcome->exit_code, 0) << outcome->output;
  EXPECT_EQ(outcome->output, "\"Magic Packet sent successfully\"");
}

}  // namespace
}  // namespace lunvor
