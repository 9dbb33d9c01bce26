// The libsecret credential store and the token store on top of it, against a
// real gnome-keyring (unlocked or locked, and restarted while the store is in
// use) and against a bus without one or with one that withholds its answers;
// the bridge's credential commands over the real store on a GLib main loop.
// The wrapper script sets LUNVOR_TEST_KEYRING to the mode it prepared; tests
// of other modes skip.
//
// No test here bounds how long anything took: on a busy machine a wait can
// last longer for want of CPU alone. That the main loop is never held is shown
// by order instead: while the Secret Service still withholds its answer, a
// probe posted to the main loop runs. Lower bounds (a call waited at least its
// time limit) hold on any machine.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../../support/fake_desktop.h"
#include "../../support/restarted_keyring.h"
#include "auth/token_manager.h"
#include "bridge/bridge.h"
#include "config/identity.h"
#include "shell/gtk/main_queue.h"
#include "shell/gtk/secret_store.h"

namespace lunvor {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kUrl = "https://home.example.org";
constexpr std::string_view kSecret = "s3cr3t-access-token";

bool mode_is(std::string_view mode) {
  const char* value = std::getenv("LUNVOR_TEST_KEYRING");
  return value != nullptr && mode == value;
}

#define REQUIRE_MODE(mode) \
  if (!mode_is(mode)) GTEST_SKIP() << "needs the wrapper's " mode " mode"

/// The items of the user's keyring that carry these two attributes, whatever
/// their schema, with the schema name of the first one.
std::pair<int, std::string> find_items(std::string_view service, std::string_view account) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  const std::string s(service), a(account);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(s.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(a.c_str()));
  GError* error = nullptr;
  GList* items =
      secret_password_searchv_sync(nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return {-1, ""};
  }
  std::string schema;
  if (items != nullptr) {
    GHashTable* found = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(items->data));
    if (auto* name = static_cast<const char*>(g_hash_table_lookup(found, "xdg:schema"))) {
      schema = name;
    }
    g_hash_table_unref(found);
  }
  int count = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return {count, schema};
}

AuthTokens record(std::string url = std::string(kUrl)) {
  return {std::move(url), std::string(kSecret), "refresh", -3};
}

TEST(RealKeyring, ReplacesOnWriteAndKeepsOneItemPerEntry) {
  REQUIRE_MODE("unlocked");
  auto store = shell::gtk::make_secret_store();
  ASSERT_TRUE(store->write("Lunvor", kUrl, "first").has_value());
  Result<void> second = store->write("Lunvor", kUrl, "second");
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(store->read("Lunvor", kUrl), "second");

  auto [count, schema] = find_items("Lunvor", kUrl);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(schema, std::string(config::kIdentifier) + ".Credential");
}

TEST(RealKeyring, KeepsEntriesApartByServiceAndAccount) {
  REQUIRE_MODE("unlocked");
  auto store = shell::gtk::make_secret_store();
  const struct {
    std::string_view service, account, text;
  } entries[] = {
      {"Lunvor", "https://a.example", "lunvor a"},
      {"Lunvor", "https://a.example/", "lunvor a slash"},
      {"Lunvor", "HTTPS://A.EXAMPLE", "lunvor upper"},
      {"Tessarine", "https://a.example", "tessarine a"},
      {"Lunvor", "https://b.example/\xc3\xa9?q=1", "{\"x\":\"\xe2\x9c\x93\\n\"}"},
  };
  for (const auto& e : entries) ASSERT_TRUE(store->write(e.service, e.account, e.text).has_value());
  for (const auto& e : entries) {
    SCOPED_TRACE(std::string(e.service) + " " + std::string(e.account));
    EXPECT_EQ(store->read(e.service, e.account), e.text);
  }
  Result<std::string> missing = store->read("Lunvor", "https://missing.example");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No matching entry found in secure storage");
}

TEST(RealKeyring, TokenManagerRoundTripAndFallback) {
  REQUIRE_MODE("unlocked");
  auto store = shell::gtk::make_secret_store();
  TokenManager manager(*store);
  ASSERT_TRUE(manager.store_tokens_in_keychain(record()).has_value());
  EXPECT_EQ(manager.load_tokens_from_keychain(kUrl), record());
  EXPECT_EQ(manager.load_tokens_from_keychain("https://home.example.org/"), std::nullopt);

  // Another account: an unreadable "Lunvor" entry and a valid "Tessarine" one.
  const std::string other = "https://other.example";
  const std::string fallback = R"(["https://other.example","old-access","old-refresh",7])";
  ASSERT_TRUE(store->write("Lunvor", other, "not json").has_value());
  ASSERT_TRUE(store->write("Tessarine", other, fallback).has_value());
  EXPECT_EQ(manager.load_tokens_from_keychain(other),
            (AuthTokens{other, "old-access", "old-refresh", 7}));

  // Storing for that account replaces the "Lunvor" entry and leaves "Tessarine".
  ASSERT_TRUE(manager.store_tokens_in_keychain(record(other)).has_value());
  EXPECT_EQ(manager.load_tokens_from_keychain(other), record(other));
  EXPECT_EQ(store->read("Tessarine", other), fallback);
  EXPECT_EQ(find_items("Lunvor", other).first, 1);
}

/// Runs the default main context until `done()` holds; false after 30 s.
/// `done()` may wait on other threads: a timer wakes the context to look.
bool pump_until(const std::function<bool()>& done) {
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  const guint wake = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = true;
  while (!done()) {
    if (Clock::now() > give_up) {
      held = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(wake);
  return held;
}

/// Owns the Secret Service's bus name and answers no call by itself, like a
/// hung keyring daemon: it holds every call it receives. Once released, it
/// answers the held calls and every later one with an error at once, until
/// it is told to hold again.
class WithholdingSecretService {
 public:
  WithholdingSecretService() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
      m_connection = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (m_connection == nullptr) {
      ADD_FAILURE() << (error != nullptr ? error->message : "no session bus");
      if (error != nullptr) g_error_free(error);
      return;
    }
    g_dbus_connection_add_filter(m_connection, &WithholdingSecretService::take_calls, this,
                                 nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    EXPECT_EQ(result, 1u) << "could not own org.freedesktop.secrets";
  }
  ~WithholdingSecretService() {
    if (m_connection == nullptr) return;
    g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
    g_object_unref(m_connection);
    for (GDBusMessage* call : m_held) g_object_unref(call);
  }

  /// How many calls it holds unanswered now.
  size_t held() {
    std::lock_guard lock(m_mutex);
    return m_held.size();
  }

  /// Answers every held call, and from now on every call, with an error.
  void release() {
    std::vector<GDBusMessage*> calls;
    {
      std::lock_guard lock(m_mutex);
      m_released = true;
      calls.swap(m_held);
    }
    for (GDBusMessage* call : calls) refuse(call);
  }

  /// Holds every call from now on again.
  void hold() {
    std::lock_guard lock(m_mutex);
    m_released = false;
  }

 private:
  static GDBusMessage* take_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                  gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      return message;
    }
    auto* self = static_cast<WithholdingSecretService*>(data);
    {
      std::lock_guard lock(self->m_mutex);
      if (!self->m_released) {
        self->m_held.push_back(message);  // keeps the filter's reference
        return nullptr;
      }
    }
    self->refuse(message);
    return nullptr;
  }

  /// Answers `call` with an error and drops it.
  void refuse(GDBusMessage* call) {
    GDBusMessage* reply = g_dbus_message_new_method_error(call, "org.freedesktop.DBus.Error.Failed",
                                                          "%s", "the service let the call go");
    g_dbus_connection_send_message(m_connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                   nullptr);
    g_object_unref(reply);
    g_object_unref(call);
  }

  GDBusConnection* m_connection = nullptr;
  std::mutex m_mutex;
  std::vector<GDBusMessage*> m_held;  // guarded by m_mutex
  bool m_released = false;            // guarded by m_mutex
};

/// An application handle whose main loop is the test's GLib main loop, fed
/// through the backend's main-thread queue as in the app.
class LoopApp : public testing::FakeApp {
 public:
  LoopApp() { shell::gtk::MainQueue::get().bind_current_thread(); }
  void run_on_main(std::function<void()> work) override {
    shell::gtk::MainQueue::get().post(std::move(work));
  }
};

/// The bridge commands over a real store, with the stream target they send.
struct BridgeOverStore {
  explicit BridgeOverStore(desktop::CredentialStore& store) : state(store, "", make_sender()) {}

  StreamTargetSender make_sender() {
    auto [sender, receiver] = base::make_watch(StreamTarget{"", std::nullopt});
    m_receiver.emplace(std::move(receiver));
    return std::move(sender);
  }

  struct Outcome {
    std::optional<json::Value> resolved;
    std::optional<std::string> rejected;
    /// With a withholding service: whether a probe posted to the main loop
    /// once the service held the store's call ran before the call's answer.
    bool loop_ran_while_held = false;
  };

  /// Makes the call from the main loop and runs the loop until the answer.
  /// With `service`, which must be holding calls, the loop is probed once the
  /// service holds the store's call; then the service lets it go.
  Outcome call(const std::string& command, json::Value args,
               WithholdingSecretService* service = nullptr) {
    testing::RecordingResponder responder;
    responder.can_answer_later = true;
    bool called = false;
    app.run_on_main([&] {
      desktop::BridgeCall c;
      c.command = command;
      c.args = std::move(args);
      c.window_label = "main";
      c.local_page = true;
      called = dispatch_bridge_command(c, app, state, responder);
    });
    Outcome outcome;
    if (service != nullptr) {
      // A main loop that waited for the store would come back only with the
      // answer (the store gives up after its time limit, which the service
      // outlasts); a free one runs the probe while the service holds the call.
      EXPECT_TRUE(pump_until([&] { return service->held() > 0 || responder.answers > 0; }))
          << command << ": the service got no call";
      bool probed = false;
      app.run_on_main([&] {
        probed = true;
        outcome.loop_ran_while_held = service->held() > 0 && responder.answers == 0;
      });
      EXPECT_TRUE(pump_until([&] { return probed; })) << command << ": the probe never ran";
      service->release();
    }
    EXPECT_TRUE(pump_until([&] { return responder.answers > 0; })) << command << " unanswered";
    EXPECT_TRUE(called);
    EXPECT_EQ(responder.answers, 1);
    outcome.resolved = responder.resolved;
    outcome.rejected = responder.rejected;
    return outcome;
  }

  std::optional<StreamTarget> sent() {
    if (!m_receiver->has_changed()) return std::nullopt;
    return m_receiver->borrow_and_mark_seen();
  }

  LoopApp app;
  std::optional<StreamTargetReceiver> m_receiver;
  AppState state;
};

json::Value tokens_arg(const AuthTokens& tokens) {
  return json::Value(json::Object{{"tokens", *json::parse(write_auth_tokens(tokens))}});
}

json::Value origin_arg(std::string_view origin) {
  return json::Value(json::Object{{"origin", json::Value(std::string(origin))}});
}

// The store keeps one connection to the Secret Service. After the daemon was
// killed and started again, the same store (and the bridge over it) writes
// and reads again: the record stored before the restart and one stored after.
TEST(RealKeyring, WorksAgainAfterTheSecretServiceRestarts) {
  REQUIRE_MODE("unlocked");
  auto store = shell::gtk::make_secret_store();
  BridgeOverStore bridge(*store);
  const std::string before = "https://before.example", after = "https://after.example";
  const AuthTokens old_record{before, "access-before", "refresh", 1};
  const AuthTokens new_record{after, "access-after", "refresh", 2};

  auto stored = bridge.call("store_tokens", tokens_arg(old_record));
  ASSERT_EQ(stored.resolved, json::Value(nullptr)) << stored.rejected.value_or("");
  ASSERT_TRUE(store->read("Lunvor", before).has_value());

  testing::RestartedKeyring restarted("lunvor-test");
  if (::testing::Test::HasFailure()) return;
  // The default service of libsecret's own functions (used by find_items)
  // still knows the old daemon.
  secret_service_disconnect();

  stored = bridge.call("store_tokens", tokens_arg(new_record));
  EXPECT_EQ(stored.resolved, json::Value(nullptr)) << stored.rejected.value_or("");
  EXPECT_EQ(bridge.sent(), (StreamTarget{after, "access-after"}));
  // Reloads: each origin's token comes back from the restarted keyring.
  for (const AuthTokens* record : {&old_record, &new_record}) {
    auto set = bridge.call("set_server_origin", origin_arg(record->server_url));
    EXPECT_EQ(set.resolved, json::Value(nullptr)) << set.rejected.value_or("");
    EXPECT_EQ(bridge.sent(), (StreamTarget{record->server_url, record->access_token}));
  }
  TokenManager manager(*store);
  EXPECT_EQ(manager.load_tokens_from_keychain(after), new_record);
  EXPECT_EQ(find_items("Lunvor", after).first, 1);
}

TEST(RealKeyring, RefusesTextItCannotCarryWithoutQuotingIt) {
  REQUIRE_MODE("unlocked");
  auto store = shell::gtk::make_secret_store();
  const std::string text = std::string(kSecret) + '\0' + "tail";
  Result<void> written = store->write("Lunvor", kUrl, text);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().find(kSecret), std::string::npos);
  EXPECT_FALSE(store->write("Lunvor", "bad \xff account", "x").has_value());
}

/// The store's answer when the Secret Service did not answer in time.
std::string time_limit_error(std::chrono::milliseconds limit) {
  return "The credential store did not answer within " + std::to_string(limit.count()) + " ms";
}

/// How an unavailable store fails: refused (by the service, or because there
/// is none) or cut off at its time limit.
struct Failure {
  std::optional<std::chrono::milliseconds> time_limit;  // nothing: a refusal

  /// Checks one error the store reported.
  void check(const std::string& error) const {
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find(kSecret), std::string::npos) << error;
    if (time_limit) {
      EXPECT_EQ(error, time_limit_error(*time_limit));
    } else {
      EXPECT_TRUE(error.find("did not answer within") == std::string::npos)
          << "a time-out, not a refusal: " << error;
    }
  }
};

/// Checks that every operation fails as `failure` says and that the token
/// store turns the failures into its own answers.
void expect_unavailable(desktop::CredentialStore& store, const Failure& failure) {
  Result<void> written = store.write("Lunvor", kUrl, kSecret);
  ASSERT_FALSE(written.has_value());
  failure.check(written.error());
  Result<std::string> read = store.read("Lunvor", kUrl);
  ASSERT_FALSE(read.has_value());
  failure.check(read.error());

  TokenManager manager(store);
  Result<void> stored = manager.store_tokens_in_keychain(record());
  ASSERT_FALSE(stored.has_value());
  failure.check(stored.error());
  EXPECT_EQ(manager.load_tokens_from_keychain(kUrl), std::nullopt);
}

TEST(UnavailableKeyring, LockedKeyringRefusesAtOnce) {
  REQUIRE_MODE("locked");
  auto store = shell::gtk::make_secret_store();
  expect_unavailable(*store, Failure{});
}

TEST(UnavailableKeyring, NoSecretServiceFailsAtOnce) {
  REQUIRE_MODE("none");
  auto store = shell::gtk::make_secret_store();
  expect_unavailable(*store, Failure{});
}

// With a Secret Service that withholds its answers, the credential commands
// wait for it on the credential worker while the main loop keeps running: a
// probe posted to the loop once the service holds the store's call runs
// before that call is answered. The store's time limit is far longer than the
// service holds anything here, so only a main loop that waited for the store
// would see the answer first. Once the service answers (with an error), the
// commands answer: set_server_origin without a token, store_tokens with the
// error.
TEST(UnavailableKeyring, WithheldSecretServiceAnswerNeverHoldsTheMainLoop) {
  REQUIRE_MODE("none");
  WithholdingSecretService service;
  auto store = shell::gtk::make_secret_store(std::chrono::seconds(30));
  BridgeOverStore bridge(*store);

  auto set = bridge.call("set_server_origin", origin_arg(kUrl), &service);
  EXPECT_TRUE(set.loop_ran_while_held)
      << "the main loop waited for the Secret Service's answer to set_server_origin";
  EXPECT_EQ(set.resolved, json::Value(nullptr)) << set.rejected.value_or("");
  EXPECT_EQ(bridge.sent(), (StreamTarget{std::string(kUrl), std::nullopt}));

  service.hold();
  auto stored = bridge.call("store_tokens", tokens_arg(record()), &service);
  EXPECT_TRUE(stored.loop_ran_while_held)
      << "the main loop waited for the Secret Service's answer to store_tokens";
  ASSERT_TRUE(stored.rejected.has_value());
  EXPECT_EQ(stored.rejected->find(kSecret), std::string::npos) << *stored.rejected;
  EXPECT_FALSE(bridge.sent());
}

// A Secret Service that never answers: each call waits out the store's time
// limit and then gives up with the store's own message, also through the
// bridge.
TEST(UnavailableKeyring, SilentSecretServiceIsCutOffAtTheTimeLimit) {
  REQUIRE_MODE("none");
  WithholdingSecretService silent;
  const std::chrono::milliseconds limit(300);
  auto store = shell::gtk::make_secret_store(limit);
  auto start = Clock::now();
  Result<void> written = store->write("Lunvor", kUrl, kSecret);
  EXPECT_GE(Clock::now() - start, limit) << "gave up before the limit";
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), time_limit_error(limit));
  expect_unavailable(*store, Failure{limit});

  BridgeOverStore bridge(*store);
  start = Clock::now();
  auto stored = bridge.call("store_tokens", tokens_arg(record()));
  EXPECT_GE(Clock::now() - start, limit) << "answered before the limit";
  EXPECT_EQ(stored.rejected, time_limit_error(limit));
  EXPECT_FALSE(bridge.sent());
}

}  // namespace
}  // namespace lunvor
