// The ten bridge commands: argument reading in each command's fixed order,
// the commands themselves, and their answers.

#include "bridge/bridge.h"

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "bridge/bridge_args.h"
#include "bridge/url_validation.h"
#include "gamecenter/launcher.h"
#include "gamecenter/scan.h"
#include "wol/wol.h"

namespace lunvor {
namespace {

struct Call {
  const BridgeArgs& args;
  desktop::AppHandle& app;
  AppState& state;
  desktop::Responder& responder;
};

/// A command's value or error text; no value (std::nullopt) when the command
/// has taken the call's responder over to answer later on the main thread.
using Answer = Result<std::optional<json::Value>>;
using Command = Answer (*)(Call&);

Answer set_background_keep_alive(Call& c) {
  bool active = LUNVOR_TRY(c.args.boolean("active"));
  // `reason` must be a text, but nothing uses it.
  (void)LUNVOR_TRY(c.args.text("reason"));
  c.state.background_keep_alive->store(active);
  return json::Value(nullptr);
}

Answer scan_local_games(Call& c) {
  auto custom_paths = LUNVOR_TRY(c.args.optional_text_list("customPaths"));
  // The game library's JSON document crosses the bridge as a text.
  return json::Value(LUNVOR_TRY(gamecenter::scan_local_games(std::move(custom_paths))));
}

Answer is_notification_permission_granted(Call& c) {
  return json::Value(c.app.notifications().permission_state() ==
                     desktop::Notifications::Permission::Granted);
}

Answer store_tokens(Call& c) {
  AuthTokens tokens = LUNVOR_TRY(c.args.auth_tokens("tokens"));
  // The account and the stored record both carry the trimmed URL.
  tokens.server_url = LUNVOR_TRY(validate_http_url(tokens.server_url));
  if (auto stored = c.state.token_manager.store_tokens_in_keychain(tokens); !stored) {
    return fail(std::move(stored.error()));
  }
  // The token travels even when it is empty; a stream task that is gone
  // makes the send fail, which changes nothing here.
  (void)c.state.stream_target_sender.send(
      StreamTarget{tokens.server_url, std::optional<std::string>(tokens.access_token)});
  return json::Value(nullptr);
}

Answer launch_local_game(Call& c) {
  std::string payload = LUNVOR_TRY(c.args.text("payloadJson"));
  return json::Value(LUNVOR_TRY(gamecenter::launch_local_game(std::move(payload))));
}

Answer request_notification_permission(Call& c) {
  return json::Value(desktop::permission_text(c.app.notifications().request_permission()));
}

Answer set_server_origin(Call& c) {
  std::string origin = LUNVOR_TRY(c.args.text("origin"));
  std::string trimmed = LUNVOR_TRY(validate_http_url(origin));
  // Loading the token and sending happen under the lock, so two origins set
  // one after the other reach the stream in the order they were set. A send
  // happens also when the origin is unchanged.
  bool done = c.state.server_origin.with_lock([&](std::string& current) {
    current = trimmed;
    std::optional<std::string> token;
    if (auto tokens = c.state.token_manager.load_tokens_from_keychain(trimmed)) {
      token = std::move(tokens->access_token);
    }
    (void)c.state.stream_target_sender.send(StreamTarget{trimmed, std::move(token)});
  });
  if (!done) return fail("poisoned lock: another task failed inside");
  // From now on the bridge serves pages of this server (and no longer those
  // of the one before).
  c.app.trust_server(trimmed);
  return json::Value(nullptr);
}

Answer send_wol_packet(Call& c) {
  std::string mac = LUNVOR_TRY(c.args.text("mac"));
  if (auto sent = send_magic_packet(mac); !sent) return fail(std::move(sent.error()));
  return json::Value("Magic Packet sent successfully");
}

/// Answers once the notification server has answered: null when it showed the
/// notification, else its error text. The main loop goes on meanwhile.
Answer show_notification(Call& c) {
  std::string title = LUNVOR_TRY(c.args.text("title"));
  std::optional<std::string> body = LUNVOR_TRY(c.args.optional_text("body"));
  std::shared_ptr<desktop::Responder> later(c.responder.detach());
  if (!later) return fail("show_notification cannot wait for the notification server here");
  // The service belongs to the application handle, so the handle outlives
  // every answer the service gives. The responder belongs to the main thread:
  // the answer moves it into the posted work, so that it is also released
  // there and not on the service's thread.
  desktop::AppHandle* app = &c.app;
  auto done = [app, later](Result<void> shown) mutable {
    app->run_on_main([later = std::move(later), shown = std::move(shown)] {
      if (shown) {
        later->resolve(nullptr);
      } else {
        later->reject(shown.error());
      }
    });
  };
  if (auto queued = c.app.notifications().show(title, body.value_or(""), std::move(done));
      !queued) {
    later->reject(std::move(queued.error()));
  }
  return std::nullopt;
}

Answer open_in_browser(Call& c) {
  std::string url = LUNVOR_TRY(c.args.text("url"));
  // Validation is the only check: exactly http and https URLs with a host.
  std::string trimmed = LUNVOR_TRY(validate_http_url(url));
  if (auto opened = c.app.opener().open_url(trimmed); !opened) {
    return fail(std::move(opened.error()));
  }
  return json::Value(nullptr);
}

constexpr std::array<std::pair<std::string_view, Command>, 10> kCommands = {{
    {"set_background_keep_alive", &set_background_keep_alive},
    {"scan_local_games", &scan_local_games},
    {"is_notification_permission_granted", &is_notification_permission_granted},
    {"store_tokens", &store_tokens},
    {"launch_local_game", &launch_local_game},
    {"request_notification_permission", &request_notification_permission},
    {"set_server_origin", &set_server_origin},
    {"send_wol_packet", &send_wol_packet},
    {"show_notification", &show_notification},
    {"open_in_browser", &open_in_browser},
}};

}  // namespace

bool dispatch_bridge_command(const desktop::BridgeCall& call, desktop::AppHandle& app,
                             AppState& state, desktop::Responder& responder) {
  Command command = nullptr;
  for (const auto& [name, fn] : kCommands) {
    if (name == call.command) command = fn;
  }
  if (!command) return false;

  BridgeArgs args(call.command, call.args);
  Call context{args, app, state, responder};
  Answer answer = fail("");
  try {
    answer = command(context);
  } catch (const std::exception& e) {
    // Every call gets exactly one answer, even when a command fails hard.
    answer = fail(e.what());
  }
  if (answer) {
    if (*answer) responder.resolve(std::move(**answer));
  } else {
    responder.reject(std::move(answer.error()));
  }
  return true;
}

}  // namespace lunvor
