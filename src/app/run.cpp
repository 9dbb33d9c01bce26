#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "auth/token_manager.h"
#include "base/channel.h"
#include "bridge/bridge.h"
#include "config/identity.h"
#include "desktop/image.h"
#include "os/error.h"
#include "shell/shell.h"
#include "sse_daemon/sse_daemon.h"
#include "tray/tray.h"
#include "window/notification_action.h"
#include "window/window.h"

namespace lunvor {

namespace {

constexpr size_t kContextThreadStack = 8 * 1024 * 1024;  // 8,388,608 bytes

[[noreturn]] void die(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

struct ContextJob {
  const ContextFactory* factory;
  config::EmbeddedAssets assets;
  std::optional<config::AppContext> context;
};

void* context_thread_main(void* arg) {
  pthread_setname_np(pthread_self(), "app-context");
  auto* job = static_cast<ContextJob*>(arg);
  auto context = (*job->factory)(std::move(job->assets));
  if (!context) {
    die("the generated application context failed during its creation: " + context.error());
  }
  job->context.emplace(std::move(*context));
  return nullptr;
}

}  // namespace

config::AppContext create_context_on_thread(config::EmbeddedAssets assets,
                                            const ContextFactory& factory) {
  ContextJob job{&factory, std::move(assets), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    die("unable to create thread with 8MiB stack: " + os::os_error_text(rc));
  }
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

void run(std::optional<updater::UpdateChannel> update_channel) {
  // 1-3: the default origin and the access token stored for it, if any.
  std::string origin(DEFAULT_SERVER_ORIGIN);
  std::shared_ptr<desktop::CredentialStore> store = shell::make_credential_store();
  TokenManager token_manager(*store);
  std::optional<std::string> token;
  if (auto tokens = token_manager.load_tokens_from_keychain(origin)) {
    token = std::move(tokens->access_token);
  }

  // 4-6: the stream-target channel and the application state (the keep-alive
  // flag starts false).
  auto [sender, receiver] = base::make_watch(StreamTarget{origin, std::move(token)});
  auto state = std::make_shared<AppState>(*store, origin, std::move(sender));

  // 7: platform services, in this order.
  shell::ShellBuilder builder;
  builder.single_instance([](desktop::AppHandle& app, const std::vector<std::string>& args,
                             const std::string& cwd) { on_second_instance(app, args, cwd); });
  builder.link_opener().notifications().updater(std::move(update_channel));
  builder.credentials(store);

  // 8-10: the state reaches the commands through the handler, which keeps it
  // for the life of the process; the setup step takes the receiver.
  builder.setup_step(
      [state, receiver = std::move(receiver)](std::shared_ptr<desktop::AppHandle> app) mutable {
        return on_setup(std::move(app), *state, std::move(receiver));
      });
  builder.command_handler([state](const desktop::BridgeCall& call, desktop::AppHandle& app,
                                  desktop::Responder& responder) {
    return dispatch_bridge_command(call, app, *state, responder);
  });

  // 11: the application context, built on its own thread.
  config::AppContext context = create_context_on_thread(
      config::EmbeddedAssets::compiled_in(),
      [](config::EmbeddedAssets assets) { return config::create_app_context(std::move(assets)); });

  // 12: build the application and run the event loop; never returns.
  shell::run_shell(std::move(builder), std::move(context));
}

Result<void> on_setup(std::shared_ptr<desktop::AppHandle> app, AppState& /*state*/,
                      StreamTargetReceiver receiver) {
  // 1: the tray; its failure ends start-up (the receiver is released here).
  if (auto tray = build_system_tray(app); !tray) return fail(tray.error());

  // 2: the icon of window `main`; every failure is ignored.
  if (std::shared_ptr<desktop::Window> window = app->get_window("main")) {
    if (auto icon = desktop::decode_png(config::window_icon_png())) {
      (void)window->set_icon(std::move(*icon));
    }
  }

  // 3: the handler of actions on delivered notifications, with its own handle.
  (void)app->notifications().on_action(
      [handle = app](const std::string& file) { on_notification_action(*handle, file); });

  // 4: the notification stream, detached.
  sse_daemon::start_sse_daemon(app, std::move(receiver));

  // 5: the window-event handler of `main`, with its own reference to the window.
  if (std::shared_ptr<desktop::Window> window = app->get_window("main")) {
    std::weak_ptr<desktop::Window> weak = window;
    window->on_window_event([weak](desktop::WindowEvent& event) {
      if (auto target = weak.lock()) on_main_window_event(*target, event);
    });
  }
  return {};
}

}  // namespace lunvor
