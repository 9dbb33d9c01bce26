#pragma once
// pending: replaced when the acl, url, desktop and sse helpers land.
// Declarations, exactly as the other modules will publish them, of the
// functions that start-up and the shell call before those modules exist.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_state.h"
#include "lib/stream_target.h"
#include "platform/desktop.h"
#include "platform/result.h"

namespace lunvor::config {

// pending: replaced when acl lands
struct AccessRules {};
Result<AccessRules> resolve_access_rules();
class AccessControl {
 public:
  explicit AccessControl(AccessRules rules) : m_rules(rules) {}
  Result<void> admit(const platform::BridgeCall& call) const;

 private:
  AccessRules m_rules;
};

}  // namespace lunvor::config

namespace lunvor {

// pending: replaced when desktop lands
bool dispatch_bridge_command(const platform::BridgeCall& call, platform::AppHandle& app,
                             AppState& state, platform::Responder& responder);
void on_notification_action(platform::AppHandle& app);
Result<void> build_system_tray(std::shared_ptr<platform::AppHandle> app, AppState& state);
void on_main_window_event(platform::Window& window, platform::WindowEvent& event);
void on_second_instance(platform::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace lunvor

namespace lunvor::sse_daemon {
// pending: replaced when sse lands
void start_sse_daemon(std::shared_ptr<platform::AppHandle> app, StreamTargetReceiver receiver);
}  // namespace lunvor::sse_daemon

namespace lunvor::platform {
// pending: replaced when desktop lands (src/platform/single_instance.h)
/// Returns true when this process is the first instance, which then listens
/// for later launches and hands their arguments and working directory to
/// `on_handover` (on the listener's thread); false after this launch was
/// handed over to the running instance.
Result<bool> pending_single_instance(
    std::string_view identifier,
    std::function<void(std::vector<std::string> args, std::string cwd)> on_handover);
}  // namespace lunvor::platform

namespace lunvor {
// pending: replaced when url lands
std::unique_ptr<platform::CredentialStore> make_secret_store();
}  // namespace lunvor
