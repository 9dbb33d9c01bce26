/*
 * Serves the updater's bridge commands: handle reads the command name and its `rid`, detaches the
 * responder and starts a detached worker thread that calls the Updater. The worker gathers its
 * result in an Outcome and posts it to the main loop, where a pending restart runs first and the
 * detached responder is then resolved or rejected. Download progress goes through
 * ProgressReporter, which evaluates a script in window main from the worker thread, throttled by
 * the bytes received.
 */
#include "updater/commands.h"

#include <thread>

namespace lunvor::updater {

namespace {

// Commands without this prefix are left to other handlers; the part after it picks the Command.
constexpr std::string_view kPrefix = "plugin:updater|";

enum class Command { Check, Download, Install, DownloadAndInstall };

/// The answer of a worker, carried to the main thread.
struct Outcome {
  // Starts as null, which is also the resolved answer of a successful download or install.
  Result<json::Value> value;
  // Empty unless install succeeded; a non-empty path makes the main thread call the restart hook
  // before answering.
  std::string restart_into;  // the new executable after an install
};

Result<uint64_t> rid_arg(const json::Value& args, std::string_view command) {
  const json::Value* rid = args.find("rid");
  std::string where = "invalid args `rid` for command `" + std::string(command) + "`: ";
  if (!rid) return fail(where + "command " + std::string(command) + " missing required key rid");
  // Only a non-negative JSON integer is accepted, so -1 or a string such as "3" is rejected with
  // the u64 type error.
  if (rid->kind() != json::Value::Kind::Int || rid->as_int() < 0) {
    return fail(where + json::invalid_type(*rid, "u64"));
  }
  return static_cast<uint64_t>(rid->as_int());
}

/// Sends download progress to the page as a DOM event, at most once per
/// 1% (or per 256 KiB when the size is not known) and at the end.
class ProgressReporter {
 public:
  ProgressReporter(std::shared_ptr<desktop::AppHandle> app, uint64_t rid)
      : m_app(std::move(app)), m_rid(rid) {}

  void operator()(uint64_t received, std::optional<uint64_t> total) {
    // Example: a total of 5,000,000 bytes gives a step of 50,000, so events come about every 1%; a
    // total under 100, or no total, falls back to 262,144 bytes.
    uint64_t step = total && *total >= 100 ? *total / 100 : 256 * 1024;
    // The chunk where received equals total is reported even when it is less than a step past the
    // last report.
    if (received < m_last + step && !(total && received == *total)) return;
    m_last = received;
    json::Object detail;
    detail.emplace_back("rid", json::Value(m_rid));
    detail.emplace_back("downloaded", json::Value(received));
    detail.emplace_back("total", total ? json::Value(*total) : json::Value(nullptr));
    std::string script = "window.dispatchEvent(new CustomEvent('" + std::string(kProgressEvent) +
                         "',{detail:" + json::write(json::Value(std::move(detail))) + "}));";
    if (auto window = m_app->get_window("main")) (void)window->eval(std::move(script));
  }

 private:
  std::shared_ptr<desktop::AppHandle> m_app;
  uint64_t m_rid;
  uint64_t m_last = 0;
};

}  // namespace

json::Value check_answer(const std::optional<AvailableUpdate>& update,
                         const config::SemVer& current) {
  if (!update) return json::Value(nullptr);
  json::Object answer;
  answer.emplace_back("rid", json::Value(update->rid));
  answer.emplace_back("currentVersion", json::Value(config::to_string(current)));
  answer.emplace_back("version", json::Value(update->release.version_text));
  answer.emplace_back("date", update->release.pub_date.empty()
                                  ? json::Value(nullptr)
                                  : json::Value(update->release.pub_date));
  answer.emplace_back("notes", json::Value(update->release.notes));
  return json::Value(std::move(answer));
}

UpdaterCommands::UpdaterCommands(std::shared_ptr<Updater> updater,
                                 std::weak_ptr<desktop::AppHandle> app, RestartHook restart)
    : m_updater(std::move(updater)), m_app(std::move(app)), m_restart(std::move(restart)) {}

bool UpdaterCommands::handle(const desktop::BridgeCall& call, desktop::Responder& responder) {
  if (!call.command.starts_with(kPrefix)) return false;
  std::string_view name = std::string_view(call.command).substr(kPrefix.size());
  Command command;
  if (name == "check") {
    command = Command::Check;
  } else if (name == "download") {
    command = Command::Download;
  } else if (name == "install") {
    command = Command::Install;
  } else if (name == "download_and_install") {
    command = Command::DownloadAndInstall;
  } else {
    return false;
  }
  uint64_t rid = 0;
  if (command != Command::Check) {
    auto parsed = rid_arg(call.args, name);
    if (!parsed) {
      responder.reject(parsed.error());
      return true;
    }
    rid = *parsed;
  }

  std::shared_ptr<desktop::AppHandle> handle = m_app.lock();
  // The detached responder outlives this call; first the worker and then the main-thread task hold
  // it.
  std::shared_ptr<desktop::Responder> later(responder.detach());
  // If the application is gone or the responder cannot be detached, the call is answered at once
  // and no thread starts.
  if (!handle || !later) {
    responder.reject("the updater cannot answer this call later");
    return true;
  }
  // The worker holds its own copies of the updater, the hook and a strong app handle, so the
  // handle stays alive until the posted answer runs.
  std::thread([updater = m_updater, restart = m_restart, handle, later, command, rid]() mutable {
    Outcome outcome{json::Value(nullptr), {}};
    auto download = [&]() -> Result<void> {
      ProgressReporter progress(handle, rid);
      return updater->download(rid, std::ref(progress));
    };
    switch (command) {
      case Command::Check: {
        auto found = updater->check();
        if (found) {
          outcome.value = check_answer(*found, updater->current_version());
        } else {
          outcome.value = fail(found.error());
        }
        break;
      }
      case Command::Download:
        if (auto done = download(); !done) outcome.value = fail(done.error());
        break;
      case Command::DownloadAndInstall:
        // Refused before the download when the result could not be installed.
        if (auto ok = updater->check_installable(); !ok) {
          outcome.value = fail(ok.error());
          break;
        }
        if (auto done = download(); !done) {
          outcome.value = fail(done.error());
          break;
        }
        // After a successful download, control falls into Install with the same rid.
        [[fallthrough]];
      case Command::Install:
        if (auto installed = updater->install(rid)) {
          outcome.restart_into = *installed;
        } else {
          outcome.value = fail(installed.error());
        }
        break;
    }
    // The responder belongs to the main thread: only the posted work holds it.
    handle->run_on_main([restart, later = std::move(later), outcome = std::move(outcome)] {
      // A restart failure turns the answer into a rejection although the files are already
      // swapped; after a successful restart the page still gets the null resolve.
      if (!outcome.restart_into.empty()) {
        if (auto restarted = restart(outcome.restart_into); !restarted) {
          later->reject("the update is installed, but the new version did not start: " +
                        restarted.error());
          return;
        }
      }
      if (outcome.value) {
        later->resolve(*outcome.value);
      } else {
        later->reject(outcome.value.error());
      }
    });
  }).detach();
  // true means the call was claimed, even though its answer comes later from the main thread.
  return true;
}

}  // namespace lunvor::updater
