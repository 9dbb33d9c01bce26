// The libsecret credential store. Each call starts libsecret's asynchronous
// form on a private main context and iterates that context until the answer
// arrives or the time limit passes; on time-out the call is cancelled, so a
// Secret Service that never answers costs the caller at most the limit.

#include "shell/gtk/secret_store.h"

#include <libsecret/secret.h>

#include <string>

#include "base/text.h"
#include "config/identity.h"

namespace lunvor::shell::gtk {
namespace {

constexpr std::string_view kMissingEntry = "No matching entry found in secure storage";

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

/// Attribute table owning copies of its texts, as libsecret's "v" calls take it.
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

/// One libsecret call bounded in time. Construct it, start the asynchronous
/// call with cancellable() and the ready callback, then wait().
class BoundedCall {
 public:
  explicit BoundedCall(std::chrono::milliseconds timeout)
      : m_context(g_main_context_new()), m_cancellable(g_cancellable_new()), m_timeout(timeout) {
    g_main_context_push_thread_default(m_context);
  }
  ~BoundedCall() {
    g_main_context_pop_thread_default(m_context);
    g_object_unref(m_cancellable);
    g_main_context_unref(m_context);
  }
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  GCancellable* cancellable() const { return m_cancellable; }

  /// The user data for on_ready: a shared hold on the result slot, so that a
  /// callback arriving after we gave up writes into live memory.
  gpointer callback_data() const { return new std::shared_ptr<Slot>(m_slot); }

  static void on_ready(GObject*, GAsyncResult* result, gpointer data) {
    auto* slot = static_cast<std::shared_ptr<Slot>*>(data);
    (*slot)->result = G_ASYNC_RESULT(g_object_ref(result));
    delete slot;
  }

  /// The finished call's result, or nullptr when the time limit passed first.
  GAsyncResult* wait() {
    if (!iterate_until(m_timeout)) {
      // Cancelled calls complete promptly; the result is dropped either way.
      g_cancellable_cancel(m_cancellable);
      iterate_until(std::chrono::milliseconds(1000));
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

  /// Iterates the private context until the result arrives (true) or `limit`
  /// passes (false).
  bool iterate_until(std::chrono::milliseconds limit) {
    bool expired = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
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
  std::chrono::milliseconds m_timeout;
  std::shared_ptr<Slot> m_slot = std::make_shared<Slot>();
};

std::string take_error(GError* error) {
  std::string message = error != nullptr ? error->message : "The credential store failed";
  if (error != nullptr) g_error_free(error);
  return message;
}

class SecretStore final : public desktop::CredentialStore {
 public:
  explicit SecretStore(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

  Result<std::string> read(std::string_view service, std::string_view account) override {
    if (auto ok = check_text("service name", service); !ok) return fail(ok.error());
    if (auto ok = check_text("account name", account); !ok) return fail(ok.error());
    GHashTable* attributes = attributes_for(service, account);
    BoundedCall call(m_timeout);
    secret_password_lookupv(credential_schema(), attributes, call.cancellable(),
                            &BoundedCall::on_ready, call.callback_data());
    g_hash_table_unref(attributes);
    GAsyncResult* result = call.wait();
    if (result == nullptr) return fail(timeout_message());
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_finish(result, &error);
    if (error != nullptr) return fail(take_error(error));
    if (secret == nullptr) return fail(std::string(kMissingEntry));
    std::string text = secret;
    secret_password_free(secret);
    return text;
  }

  Result<void> write(std::string_view service, std::string_view account,
                     std::string_view text) override {
    if (auto ok = check_text("service name", service); !ok) return ok;
    if (auto ok = check_text("account name", account); !ok) return ok;
    if (auto ok = check_text("text", text); !ok) return ok;
    GHashTable* attributes = attributes_for(service, account);
    const std::string label = std::string(service) + " (" + std::string(account) + ")";
    const std::string secret(text);
    BoundedCall call(m_timeout);
    // The default collection; a write with equal attributes replaces the item.
    secret_password_storev(credential_schema(), attributes, SECRET_COLLECTION_DEFAULT,
                           label.c_str(), secret.c_str(), call.cancellable(),
                           &BoundedCall::on_ready, call.callback_data());
    g_hash_table_unref(attributes);
    GAsyncResult* result = call.wait();
    if (result == nullptr) return fail(timeout_message());
    GError* error = nullptr;
    if (!secret_password_store_finish(result, &error)) return fail(take_error(error));
    return {};
  }

 private:
  std::string timeout_message() const {
    return "The credential store did not answer within " + std::to_string(m_timeout.count()) +
           " ms";
  }

  std::chrono::milliseconds m_timeout;
};

}  // namespace

std::unique_ptr<desktop::CredentialStore> make_secret_store(std::chrono::milliseconds timeout) {
  return std::make_unique<SecretStore>(timeout);
}

}  // namespace lunvor::shell::gtk
