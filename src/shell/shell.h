#pragma once
// The entry into the desktop backend: the application code describes the
// shell it wants (platform services in registration order, the setup step,
// the bridge command handler, the credential store) and hands that with the
// application context to run_shell, which builds the application and runs its
// event loop until the application exits.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/app_context.h"
#include "desktop/desktop.h"
#include "updater/channel.h"

namespace lunvor::shell {

/// The URI scheme of the embedded assets; pages loaded from it are local.
inline constexpr std::string_view kLocalScheme = "lunvor";

/// The address under which the shell serves the application path `path`
/// ("index.html" -> "lunvor://localhost/index.html").
std::string local_url(std::string_view path);

/// True for an address of the embedded assets.
bool is_local_url(std::string_view url);

/// Takes an admitted bridge call; returns false when the call is not its own
/// (then the next handler, finally the shell's command-not-found answer).
using CommandHandler =
    std::function<bool(const desktop::BridgeCall&, desktop::AppHandle&, desktop::Responder&)>;

/// The setup step, run once on the main thread when the event loop is ready
/// and the configured windows exist; an error is fatal.
using SetupStep = std::move_only_function<Result<void>(std::shared_ptr<desktop::AppHandle>)>;

/// Handles a later launch of the program: its arguments and working directory.
using HandoverHandler = std::function<void(
    desktop::AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;

/// The platform services the shell can initialise while it builds the application.
enum class Service { SingleInstance, LinkOpener, Notifications, Updater };

/// What run_shell is to build. Services are initialised in the order added.
struct ShellBuilder {
  std::vector<Service> services;
  HandoverHandler handover;
  std::shared_ptr<desktop::CredentialStore> credential_store;
  SetupStep setup;
  std::vector<CommandHandler> command_handlers;
  /// The updater's channel when a test build gives its own; otherwise the
  /// compiled-in configuration's.
  std::optional<updater::UpdateChannel> update_channel;

  /// The single-instance guard: a later launch hands its arguments and working
  /// directory to `on_handover` in this process and then ends with status 0.
  ShellBuilder& single_instance(HandoverHandler on_handover) {
    services.push_back(Service::SingleInstance);
    handover = std::move(on_handover);
    return *this;
  }
  ShellBuilder& link_opener() { return add(Service::LinkOpener); }
  ShellBuilder& notifications() { return add(Service::Notifications); }
  ShellBuilder& updater(std::optional<updater::UpdateChannel> channel = std::nullopt) {
    update_channel = std::move(channel);
    return add(Service::Updater);
  }
  ShellBuilder& credentials(std::shared_ptr<desktop::CredentialStore> store) {
    credential_store = std::move(store);
    return *this;
  }
  ShellBuilder& setup_step(SetupStep step) {
    setup = std::move(step);
    return *this;
  }
  ShellBuilder& command_handler(CommandHandler handler) {
    command_handlers.push_back(std::move(handler));
    return *this;
  }

 private:
  ShellBuilder& add(Service service) {
    services.push_back(service);
    return *this;
  }
};

/// Builds the application from `builder` and `context` and runs its event loop
/// on the calling (main) thread. Never returns: the process ends with the
/// status of the exit request, with 0 when the last window closes, and with
/// 101 after "error while running Lunvor desktop application: <error>" on
/// standard error when building fails.
[[noreturn]] void run_shell(ShellBuilder builder, config::AppContext context);

/// The system credential store of this backend.
std::unique_ptr<desktop::CredentialStore> make_credential_store();

}  // namespace lunvor::shell
