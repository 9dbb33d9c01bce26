// The libsecret credential store and the token store on top of it, against a
// real gnome-keyring (unlocked or locked, and restarted while the store is in
// use) and against a bus without one or with one that never answers; the
// bridge's credential commands over the real store on a GLib main loop. The
// wrapper script sets LUNVOR_TEST_KEYRING to the mode it prepared; tests of
// other modes skip.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "../../support/fake_desktop.h"
#include "../../support/restarted_keyring.h"
#include "auth/token_manager.h"
#include "bridge/bridge.h"
#include "bridge/url_validation.h"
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

/// Runs the default main context until `done()` holds; false after 30 s. A
/// timer on the context must wake it now and then.
bool pump_until(const std::function<bool()>& done) {
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (Clock::now() > give_up) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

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
    /// The longest a 5 ms main-loop timer was late from the call until its
    /// answer (the call itself is made from the loop).
    std::chrono::milliseconds worst_lateness{0};
  };

  /// Makes the call from the main loop and runs the loop until the answer.
  Outcome call(const std::string& command, json::Value args) {
    testing::RecordingResponder responder;
    responder.can_answer_later = true;
    struct Ticks {
      Clock::time_point last = Clock::now();
      Clock::duration worst{0};
    } ticks;
    guint timer = g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
          auto* t = static_cast<Ticks*>(data);
          const auto now = Clock::now();
          t->worst = std::max(t->worst, now - t->last - std::chrono::milliseconds(5));
          t->last = now;
          return G_SOURCE_CONTINUE;
        },
        &ticks);
    bool called = false;
    app.run_on_main([&] {
      desktop::BridgeCall c;
      c.command = command;
      c.args = std::move(args);
      c.window_label = "main";
      c.local_page = true;
      called = dispatch_bridge_command(c, app, state, responder);
    });
    EXPECT_TRUE(pump_until([&] { return responder.answers > 0; })) << command << " unanswered";
    g_source_remove(timer);
    EXPECT_TRUE(called);
    EXPECT_EQ(responder.answers, 1);
    return {responder.resolved, responder.rejected,
            std::chrono::duration_cast<std::chrono::milliseconds>(ticks.worst)};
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

/// Checks that every operation fails within the store's time limit and that
/// the token store turns the failures into its own answers.
void expect_unavailable(desktop::CredentialStore& store, std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  Result<void> written = store.write("Lunvor", kUrl, kSecret);
  ASSERT_FALSE(written.has_value());
  EXPECT_FALSE(written.error().empty());
  EXPECT_EQ(written.error().find(kSecret), std::string::npos);
  EXPECT_FALSE(store.read("Lunvor", kUrl).has_value());

  TokenManager manager(store);
  Result<void> stored = manager.store_tokens_in_keychain(record());
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().find(kSecret), std::string::npos);
  EXPECT_EQ(manager.load_tokens_from_keychain(kUrl), std::nullopt);
  // Four calls, each bounded by the limit plus the second of grace after a cancel.
  EXPECT_LT(Clock::now() - start, 4 * (limit + std::chrono::seconds(1)));
}

TEST(UnavailableKeyring, LockedKeyringRefusesAtOnce) {
  REQUIRE_MODE("locked");
  auto store = shell::gtk::make_secret_store();
  const auto start = Clock::now();
  expect_unavailable(*store, shell::gtk::kSecretStoreTimeout);
  // A refusal, not a time-out.
  EXPECT_LT(Clock::now() - start, shell::gtk::kSecretStoreTimeout);
}

TEST(UnavailableKeyring, NoSecretServiceFailsAtOnce) {
  REQUIRE_MODE("none");
  auto store = shell::gtk::make_secret_store();
  const auto start = Clock::now();
  expect_unavailable(*store, shell::gtk::kSecretStoreTimeout);
  EXPECT_LT(Clock::now() - start, shell::gtk::kSecretStoreTimeout);
}

/// Owns the Secret Service's bus name and never answers a call, like a hung
/// keyring daemon.
class SilentSecretService {
 public:
  SilentSecretService() {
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
    g_dbus_connection_add_filter(m_connection, &SilentSecretService::drop_calls, nullptr, nullptr);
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
  ~SilentSecretService() {
    if (m_connection == nullptr) return;
    g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
    g_object_unref(m_connection);
  }

 private:
  static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                  gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }

  GDBusConnection* m_connection = nullptr;
};

// With a Secret Service that never answers, the credential commands answer
// after the store's time limit while the main loop keeps running: a 5 ms
// timer is never late by more than 50 ms.
TEST(UnavailableKeyring, SilentSecretServiceNeverHoldsTheMainLoop) {
  REQUIRE_MODE("none");
  SilentSecretService silent;
  const std::chrono::milliseconds limit(1000);
  auto store = shell::gtk::make_secret_store(limit);
  BridgeOverStore bridge(*store);
  const auto start = Clock::now();

  // The URL parser loads its IDNA tables on first use, once per process;
  // that stall is not the credential store's.
  (void)validate_http_url("https://warm.example");
  auto set = bridge.call("set_server_origin", origin_arg(kUrl));
  EXPECT_EQ(set.resolved, json::Value(nullptr)) << set.rejected.value_or("");
  EXPECT_EQ(bridge.sent(), (StreamTarget{std::string(kUrl), std::nullopt}));
  EXPECT_LT(set.worst_lateness, std::chrono::milliseconds(50));

  auto stored = bridge.call("store_tokens", tokens_arg(record()));
  EXPECT_EQ(stored.rejected, "The credential store did not answer within 1000 ms");
  EXPECT_FALSE(bridge.sent());
  EXPECT_LT(stored.worst_lateness, std::chrono::milliseconds(50));
  // Three calls (two reads, one write), each waiting out the limit once.
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 3 * limit);
  EXPECT_LT(took, 3 * (limit + std::chrono::seconds(1)));
}

TEST(UnavailableKeyring, SilentSecretServiceIsCutOffAtTheTimeLimit) {
  REQUIRE_MODE("none");
  SilentSecretService silent;
  const std::chrono::milliseconds limit(300);
  auto store = shell::gtk::make_secret_store(limit);
  Result<void> written = store->write("Lunvor", kUrl, kSecret);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "The credential store did not answer within 300 ms");
  expect_unavailable(*store, limit);
}

}  // namespace
}  // namespace lunvor
