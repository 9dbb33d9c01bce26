// The libsecret credential store. The store keeps its own connection to the
// Secret Service (a SecretService proxy with an open session) on a private
// main context. Each call takes the store's lock, makes that context the
// calling thread's default, starts libsecret's asynchronous form and iterates
// the context until the answer arrives or the time limit passes; on time-out
// the call is cancelled, so a Secret Service that never answers costs the
// caller at most the limit.
//
// A restarted Secret Service has a new bus owner and knows nothing of the
// session the proxy opened with the old one. Before each call the store looks
// at the owner the proxy saw last (the owner changes reach the proxy as bus
// signals on the private context, delivered first); when it changed, the
// connection and its session are dropped and a fresh one is opened. A call
// that fails because the service went away (no owner, a lost session, no
// reply) is tried once more with a fresh connection within the same limit.

#include "shell/gtk/secret_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <string>

#include "base/text.h"
#include "config/identity.h"

namespace lunvor::shell::gtk {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kMissingEntry = "No matching entry found in secure storage";

/// How long a cancelled call may take to come back before it is left behind.
constexpr std::chrono::milliseconds kCancelGrace{1000};

/// The schema of our entries: attributes "service" and "account", named after
/// the application identifier so that lookups see only our items.
const SecretSchema* credential_schema() {
  static const std::string name = std::string(config::kIdentifier) + ".Credential";
  static const SecretSchema schema = {
      name.c_str(),
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &schema;
}

/// The Secret Service's "no such session" error, which libsecret leaves
/// unnamed: registered so that it keeps a code of its own after libsecret
/// strips the D-Bus name from the message.
GQuark lost_session_error() {
  static const GQuark quark = [] {
    GQuark q = g_quark_from_static_string("lunvor-secret-service-session");
    g_dbus_error_register_error(q, 1, "org.freedesktop.Secret.Error.NoSession");
    return q;
  }();
  return quark;
}

/// Whether `error` says that the service we talked to is gone (stopped,
/// restarted, or it forgot our session), so that a fresh connection may work.
bool service_lost(const GError* error) {
  if (error->domain == lost_session_error()) return true;
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
        return true;
      default:
        return false;
    }
  }
  return error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CLOSED;
}

/// Attribute table owning copies of its texts, as libsecret's calls take it.
GHashTable* attributes_for(std::string_view service, std::string_view account) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(table, g_strdup("service"), g_strndup(service.data(), service.size()));
  g_hash_table_insert(table, g_strdup("account"), g_strndup(account.data(), account.size()));
  return table;
}

/// D-Bus carries only valid UTF-8 without NUL characters.
Result<void> check_text(std::string_view what, std::string_view value) {
  if (value.find('\0') != std::string_view::npos || !text::is_valid_utf8(value)) {
    return fail("The credential store cannot hold this " + std::string(what) +
                ": it is not valid UTF-8 text");
  }
  return {};
}

/// The outcome of one try: the result, and whether it failed because the
/// service went away.
template <typename T>
struct Attempt {
  Result<T> result;
  bool lost = false;
};

/// Turns a libsecret error into a failed attempt and frees it.
template <typename T>
Attempt<T> failed(GError* error) {
  if (error == nullptr) return {fail("The credential store failed"), false};
  Attempt<T> attempt{fail(std::string(error->message)), service_lost(error)};
  g_error_free(error);
  return attempt;
}

/// One asynchronous libsecret call on `context` (the calling thread's default
/// context while it runs). Start the call with cancellable() and the ready
/// callback, then wait().
class PendingCall {
 public:
  explicit PendingCall(GMainContext* context)
      : m_context(context), m_cancellable(g_cancellable_new()) {}
  ~PendingCall() { g_object_unref(m_cancellable); }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  GCancellable* cancellable() const { return m_cancellable; }

  /// The user data for on_ready: a shared hold on the result slot, so that a
  /// callback arriving after we gave up writes into live memory.
  gpointer callback_data() const { return new std::shared_ptr<Slot>(m_slot); }

  static void on_ready(GObject*, GAsyncResult* result, gpointer data) {
    auto* slot = static_cast<std::shared_ptr<Slot>*>(data);
    (*slot)->result = G_ASYNC_RESULT(g_object_ref(result));
    delete slot;
  }

  /// The finished call's result, or nullptr when `deadline` passed first.
  GAsyncResult* wait(Clock::time_point deadline) {
    if (!iterate_until(deadline)) {
      // Cancelled calls complete promptly; the result is dropped either way.
      g_cancellable_cancel(m_cancellable);
      iterate_until(Clock::now() + kCancelGrace);
      return nullptr;
    }
    return m_slot->result;
  }

 private:
  struct Slot {
    GAsyncResult* result = nullptr;
    ~Slot() {
      if (result != nullptr) g_object_unref(result);
    }
  };

  /// Iterates the context until the result arrives (true) or `deadline`
  /// passes (false).
  bool iterate_until(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    bool expired = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(left.count()));
    g_source_set_callback(
        timer,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(timer, m_context);
    while (m_slot->result == nullptr && !expired) g_main_context_iteration(m_context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return m_slot->result != nullptr;
  }

  GMainContext* m_context;
  GCancellable* m_cancellable;
  std::shared_ptr<Slot> m_slot = std::make_shared<Slot>();
};

/// Makes `context` the calling thread's default for the scope's life.
class ContextScope {
 public:
  explicit ContextScope(GMainContext* context) : m_context(context) {
    g_main_context_push_thread_default(m_context);
  }
  ~ContextScope() { g_main_context_pop_thread_default(m_context); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  GMainContext* m_context;
};

class SecretStore final : public desktop::CredentialStore {
 public:
  explicit SecretStore(std::chrono::milliseconds timeout)
      : m_context(g_main_context_new()), m_timeout(timeout) {
    (void)lost_session_error();
  }
  ~SecretStore() override {
    std::lock_guard lock(m_mutex);
    {
      ContextScope scope(m_context);
      drop_service();
    }
    g_main_context_unref(m_context);
  }
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  Result<std::string> read(std::string_view service, std::string_view account) override {
    if (auto ok = check_text("service name", service); !ok) return fail(ok.error());
    if (auto ok = check_text("account name", account); !ok) return fail(ok.error());
    return with_service<std::string>([&](SecretService* secrets, Clock::time_point deadline) {
      return lookup(secrets, deadline, service, account);
    });
  }

  Result<void> write(std::string_view service, std::string_view account,
                     std::string_view text) override {
    if (auto ok = check_text("service name", service); !ok) return ok;
    if (auto ok = check_text("account name", account); !ok) return ok;
    if (auto ok = check_text("text", text); !ok) return ok;
    return with_service<void>([&](SecretService* secrets, Clock::time_point deadline) {
      return store(secrets, deadline, service, account, text);
    });
  }

 private:
  /// Runs `op` with a connection to the service, one call at a time and
  /// within the time limit: drops a connection whose service owner changed,
  /// opens one when there is none, and tries once more with a fresh one when
  /// an older one turns out to be lost.
  template <typename T, typename Op>
  Result<T> with_service(Op op) {
    std::lock_guard lock(m_mutex);
    ContextScope scope(m_context);
    const Clock::time_point deadline = Clock::now() + m_timeout;
    drop_service_if_owner_changed();
    for (int tries = 1;; ++tries) {
      const bool fresh = m_service == nullptr;
      if (fresh) {
        if (auto opened = open_service(deadline); !opened) return fail(opened.error());
      }
      Attempt<T> attempt = op(m_service, deadline);
      if (!attempt.lost) return std::move(attempt.result);
      drop_service();
      if (fresh || tries == 2) return std::move(attempt.result);
    }
  }

  Result<void> open_service(Clock::time_point deadline) {
    PendingCall call(m_context);
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                        call.cancellable(), &PendingCall::on_ready, call.callback_data());
    GAsyncResult* result = call.wait(deadline);
    if (result == nullptr) return fail(timeout_message());
    GError* error = nullptr;
    SecretService* service = secret_service_open_finish(result, &error);
    if (service == nullptr) return std::move(failed<void>(error).result);
    gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service));
    m_owner = owner != nullptr ? owner : "";
    g_free(owner);
    m_service = service;
    return {};
  }

  void drop_service() {
    if (m_service == nullptr) return;
    g_object_unref(m_service);
    m_service = nullptr;
    m_owner.clear();
  }

  /// Delivers the bus signals queued on our context since the last call (the
  /// proxy learns of owner changes from them), then drops the connection when
  /// the service's owner is no longer the one it was opened with.
  void drop_service_if_owner_changed() {
    for (int i = 0; i < 10000 && g_main_context_iteration(m_context, FALSE); ++i) {
    }
    if (m_service == nullptr) return;
    gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(m_service));
    const bool same = owner != nullptr && m_owner == owner;
    g_free(owner);
    if (!same) drop_service();
  }

  Attempt<std::string> lookup(SecretService* secrets, Clock::time_point deadline,
                              std::string_view service, std::string_view account) {
    GHashTable* attributes = attributes_for(service, account);
    PendingCall call(m_context);
    secret_service_lookup(secrets, credential_schema(), attributes, call.cancellable(),
                          &PendingCall::on_ready, call.callback_data());
    g_hash_table_unref(attributes);
    GAsyncResult* result = call.wait(deadline);
    if (result == nullptr) return {fail(timeout_message())};
    GError* error = nullptr;
    SecretValue* value = secret_service_lookup_finish(secrets, result, &error);
    if (error != nullptr) {
      if (value != nullptr) secret_value_unref(value);
      return failed<std::string>(error);
    }
    if (value == nullptr) return {fail(std::string(kMissingEntry))};
    const gchar* text = secret_value_get_text(value);
    Attempt<std::string> found{text != nullptr ? Result<std::string>(std::string(text))
                                               : fail(std::string(kMissingEntry))};
    secret_value_unref(value);
    return found;
  }

  Attempt<void> store(SecretService* secrets, Clock::time_point deadline, std::string_view service,
                      std::string_view account, std::string_view text) {
    GHashTable* attributes = attributes_for(service, account);
    const std::string label = std::string(service) + " (" + std::string(account) + ")";
    SecretValue* value = secret_value_new(std::string(text).c_str(), -1, "text/plain");
    PendingCall call(m_context);
    // The default collection; a write with equal attributes replaces the item.
    secret_service_store(secrets, credential_schema(), attributes, SECRET_COLLECTION_DEFAULT,
                         label.c_str(), value, call.cancellable(), &PendingCall::on_ready,
                         call.callback_data());
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    GAsyncResult* result = call.wait(deadline);
    if (result == nullptr) return {fail(timeout_message())};
    GError* error = nullptr;
    if (!secret_service_store_finish(secrets, result, &error)) return failed<void>(error);
    return {Result<void>()};
  }

  std::string timeout_message() const {
    return "The credential store did not answer within " + std::to_string(m_timeout.count()) +
           " ms";
  }

  std::mutex m_mutex;  // one call at a time; guards everything below
  GMainContext* m_context;
  std::chrono::milliseconds m_timeout;
  SecretService* m_service = nullptr;
  std::string m_owner;  // the bus owner m_service was opened with
};

}  // namespace

std::unique_ptr<desktop::CredentialStore> make_secret_store(std::chrono::milliseconds timeout) {
  return std::make_unique<SecretStore>(timeout);
}

}  // namespace lunvor::shell::gtk
