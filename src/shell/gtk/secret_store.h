#pragma once
// The system credential store on Linux: the Secret Service (gnome-keyring,
// KWallet) through libsecret. Entries carry two attributes, the service and
// the account, under a schema named after the application identifier; each
// (service, account) holds one text, and a write replaces it.

#include <chrono>
#include <memory>

#include "desktop/desktop.h"

namespace lunvor::shell::gtk {

/// How long one call may wait for the Secret Service before it gives up.
inline constexpr std::chrono::milliseconds kSecretStoreTimeout{5000};

/// The libsecret store. Calls may come from any thread; they run one at a
/// time, each to completion on the calling thread, and give up with an error
/// after `timeout`, so a Secret Service that is missing, locked behind a
/// prompt nobody answers, or hung cannot block the caller for longer (a call
/// may wait for the one before it). After the Secret Service restarts, the
/// store connects to the new one by itself. Stored texts never appear in its
/// error messages.
std::unique_ptr<desktop::CredentialStore> make_secret_store(
    std::chrono::milliseconds timeout = kSecretStoreTimeout);

}  // namespace lunvor::shell::gtk
