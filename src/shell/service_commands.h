#pragma once
// The page commands of the platform services that this shell provides: the
// link opener's `open_url` and the desktop notifications' permission and
// notify commands. Calls reach them only after the access check.

#include "config/access_rules.h"
#include "desktop/desktop.h"

namespace lunvor::shell {

/// Handles "plugin:opener|open_url" ({url}: opened when `opener_scope`
/// lets it through, refused with "Not allowed to open url <url>" otherwise or
/// without a scope), "plugin:opener|reveal_item_in_dir" ({path}: an absolute
/// path of an existing file or folder, shown in the file manager) and
/// "plugin:notification|is_permission_granted",
/// "|request_permission", "|permission_state" and "|notify" ({options:
/// {title, body}}). Returns false for every other command.
bool handle_service_command(const desktop::BridgeCall& call, desktop::AppHandle& app,
                            desktop::Responder& responder,
                            const config::PermissionScope* opener_scope);

}  // namespace lunvor::shell
