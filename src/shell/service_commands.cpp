/*
 * Dispatches the page's bridge calls for the link opener and desktop notifications by exact
 * command name, and answers each handled call with one resolve or one reject. Each handler reads
 * its arguments from `call.args` through `string_arg`. A handler rejects with a message when a
 * required string is absent or a check fails. Otherwise it resolves with null once the app's
 * opener or notification service succeeds. Unknown names return false, so the caller can try its
 * next handler.
 */
#include "shell/service_commands.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "config/access_control.h"

namespace lunvor::shell {

namespace {

// Returns a pointer into `args` only when `key` is present and holds a string, so a number or null
// counts as missing and gets the missing-key rejection.
const std::string* string_arg(const json::Value& args, std::string_view key) {
  const json::Value* value = args.find(key);
  return value && value->is_string() ? &value->as_string() : nullptr;
}

void open_url(const desktop::BridgeCall& call, desktop::AppHandle& app,
              desktop::Responder& responder, const config::PermissionScope* scope) {
  const std::string* url = string_arg(call.args, "url");
  if (!url) {
    responder.reject(
        "invalid args `url` for command `open_url`: command open_url missing required key url");
    return;
  }
  // A null scope refuses every URL, so `open_url` works only when the caller passes an opener
  // scope.
  if (!scope || !config::scope_allows_url(*scope, *url)) {
    responder.reject("Not allowed to open url " + *url);
    return;
  }
  if (auto opened = app.opener().open_url(*url); !opened) {
    responder.reject(opened.error());
    return;
  }
  responder.resolve(nullptr);
}

/// The path must name an existing file or folder by its absolute path; it
/// reaches the file manager only as a file URI, never through a shell.
void reveal_item_in_dir(const desktop::BridgeCall& call, desktop::AppHandle& app,
                        desktop::Responder& responder) {
  const std::string* path = string_arg(call.args, "path");
  if (!path) {
    responder.reject(
        "invalid args `path` for command `reveal_item_in_dir`: command reveal_item_in_dir "
        "missing required key path");
    return;
  }
  // A NUL byte anywhere, or a relative path such as "docs/a.txt", is refused with the same "not
  // absolute" message.
  if (path->find('\0') != std::string::npos || !std::filesystem::path(*path).is_absolute()) {
    responder.reject("Path is not absolute: " + *path);
    return;
  }
  // This overload of `exists` does not throw; if the status query fails it returns false, so an
  // unreadable path is reported as not existing.
  std::error_code error;
  if (!std::filesystem::exists(*path, error)) {
    responder.reject("Path does not exist: " + *path);
    return;
  }
  if (auto revealed = app.opener().reveal_item(*path); !revealed) {
    responder.reject(revealed.error());
    return;
  }
  responder.resolve(nullptr);
}

void notify(const desktop::BridgeCall& call, desktop::AppHandle& app,
            desktop::Responder& responder) {
  const json::Value* options = call.args.find("options");
  const json::Value empty;
  // Without "options", the lookups run on a default Value; a missing title or body becomes empty
  // text, so only a failure to show the notification rejects.
  const json::Value& fields = options ? *options : empty;
  const std::string* title = string_arg(fields, "title");
  const std::string* body = string_arg(fields, "body");
  auto shown = app.notifications().show(title ? *title : "", body ? *body : "");
  if (!shown) {
    responder.reject(shown.error());
    return;
  }
  responder.resolve(nullptr);
}

}  // namespace

bool handle_service_command(const desktop::BridgeCall& call, desktop::AppHandle& app,
                            desktop::Responder& responder,
                            const config::PermissionScope* opener_scope) {
  const std::string& name = call.command;
  if (name == "plugin:opener|open_url") {
    open_url(call, app, responder, opener_scope);
  } else if (name == "plugin:opener|reveal_item_in_dir") {
    reveal_item_in_dir(call, app, responder);
  } else if (name == "plugin:notification|is_permission_granted") {
    // Resolves a bool: true only for Granted, false for any other permission state.
    responder.resolve(app.notifications().permission_state() ==
                      desktop::Notifications::Permission::Granted);
  } else if (name == "plugin:notification|request_permission") {
    // Asks the user, then answers with `permission_text` of the result, the same form
    // `permission_state` uses without asking.
    responder.resolve(desktop::permission_text(app.notifications().request_permission()));
  } else if (name == "plugin:notification|permission_state") {
    responder.resolve(desktop::permission_text(app.notifications().permission_state()));
  } else if (name == "plugin:notification|notify") {
    notify(call, app, responder);
  } else {
    return false;
  }
  return true;
}

}  // namespace lunvor::shell
