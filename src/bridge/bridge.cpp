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
  /// The calling page may change the server: the local page or a trusted one.
  bool caller_may_change_server = false;
  /// Set when the command has taken the responder to answer later.
  bool answered_later = false;
};

using Answer = Result<json::Value>;
using Command = Answer (*)(Call&);

constexpr std::string_view kCredentialStoreBusy =
    "The credential store is busy: too many requests are waiting for it";

void answer(desktop::Responder& responder, Answer value) {
  if (value) {
    responder.resolve(std::move(*value));
  } else {
    responder.reject(std::move(value.error()));
  }
}

/// The answer to a credential-store request's result: its error, or what
/// `finish` makes of its value (an exception becomes an error answer).
template <typename Finish, typename T>
Answer finish_guarded(Finish& finish, Result<T> done) {
  if (!done) return fail(std::move(done.error()));
  try {
    return finish(std::move(*done));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

/// Runs `work(token_manager)`, which reaches the credential store and may
/// wait for it, on the credential worker, then `finish(result)` on the main
/// thread, whose answer answers the call; the main loop never waits for the
/// store. Requests run in the order of the calls and their `finish` steps
/// follow in the same order, so what they send keeps the order of the calls.
/// A responder that cannot answer later gets the answer at once, with the
/// work done in place. The application handle and the state outlive every
/// job: both live until the process ends.
template <typename T, typename Work, typename Finish>
Answer with_credential_store(Call& c, Work work, Finish finish) {
  std::shared_ptr<desktop::Responder> later(c.responder.detach());
  if (!later) return finish_guarded<Finish, T>(finish, work(c.state.token_manager));
  c.answered_later = true;
  desktop::AppHandle* app = &c.app;
  TokenManager* tokens = &c.state.token_manager;
  bool queued = c.state.credential_worker.post(
      [app, tokens, later, work = std::move(work), finish = std::move(finish)]() mutable {
        Result<T> done = fail("");
        try {
          done = work(*tokens);
        } catch (const std::exception& e) {
          done = fail(e.what());
        }
        // The responder belongs to the main thread: only the posted work holds
        // it. Once the main loop has ended the work is refused and lets go of
        // it here, which the seam allows (desktop::Responder::detach).
        app->run_on_main([later = std::move(later), finish = std::move(finish),
                          done = std::move(done)]() mutable {
          answer(*later, finish_guarded<Finish, T>(finish, std::move(done)));
        });
      });
  if (!queued) later->reject(std::string(kCredentialStoreBusy));
  return json::Value(nullptr);  // not used: the call is answered through `later`
}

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
  AppState* state = &c.state;
  return with_credential_store<bool>(
      c,
      [tokens](TokenManager& manager) -> Result<bool> {
        LUNVOR_TRY(manager.store_tokens_in_keychain(tokens));
        return true;
      },
      [state, tokens](bool) -> Answer {
        // The token travels even when it is empty; a stream task that is gone
        // makes the send fail, which changes nothing here.
        (void)state->stream_target_sender.send(
            StreamTarget{tokens.server_url, std::optional<std::string>(tokens.access_token)});
        return json::Value(nullptr);
      });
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
  AppState* state = &c.state;
  desktop::AppHandle* app = &c.app;
  const bool may_change = c.caller_may_change_server;
  // The token is loaded on the credential worker; origins set one after the
  // other reach the stream in the order they were set, since the loads and
  // the steps after them keep the order of the calls. A send happens also
  // when the origin is unchanged.
  return with_credential_store<std::optional<std::string>>(
      c,
      [trimmed](TokenManager& manager) -> Result<std::optional<std::string>> {
        std::optional<std::string> token;
        if (auto tokens = manager.load_tokens_from_keychain(trimmed)) {
          token = std::move(tokens->access_token);
        }
        return token;
      },
      [state, app, trimmed, may_change](std::optional<std::string> token) -> Answer {
        bool done = state->server_origin.with_lock([&](std::string& current) {
          current = trimmed;
          (void)state->stream_target_sender.send(StreamTarget{trimmed, std::move(token)});
        });
        if (!done) return fail("poisoned lock: another task failed inside");
        // From now on the bridge serves pages of this server (and no longer
        // those of the one before).
        app->trust_server(trimmed, may_change);
        return json::Value(nullptr);
      });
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
  c.answered_later = true;
  // The service belongs to the application handle, so the handle outlives
  // every answer the service gives. The responder belongs to the main thread:
  // the answer moves it into the posted work, so that it is also released
  // there and not on the service's thread. Once the main loop has ended the
  // work is refused and lets go of it on the service's thread, which the seam
  // allows (desktop::Responder::detach).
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
  return json::Value(nullptr);  // not used: the call is answered through `later`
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
  Call context{args, app, state, responder, call.local_page || call.origin_trusted};
  Answer result = fail("");
  try {
    result = command(context);
  } catch (const std::exception& e) {
    // Every call gets exactly one answer, even when a command fails hard.
    result = fail(e.what());
  }
  // A command that answers later has handed its responder over; this one
  // then drops a second answer.
  if (!context.answered_later) answer(responder, std::move(result));
  return true;
}

}  // namespace lunvor
