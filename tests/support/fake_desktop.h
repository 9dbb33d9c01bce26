#pragma once
// In-memory fakes of the desktop seam for unit tests of handlers: they record
// every request in order and can be told to fail.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/desktop.h"

namespace lunvor::testing {

/// Records requests as short words: "show", "hide", "unminimize", "focus",
/// "icon", "eval:<script>", "load:<url>".
class FakeWindow : public desktop::Window {
 public:
  explicit FakeWindow(std::string label = "main") : m_label(std::move(label)) {}
  std::string label() const override { return m_label; }
  Result<void> show() override { return record("show"); }
  Result<void> hide() override { return record("hide"); }
  Result<void> unminimize() override { return record("unminimize"); }
  Result<void> set_focus() override { return record("focus"); }
  Result<void> set_icon(desktop::RgbaImage) override { return record("icon"); }
  Result<void> eval(std::string script) override { return record("eval:" + script); }
  Result<void> load_url(std::string url) override { return record("load:" + url); }
  Result<bool> is_focused() override {
    if (on_focus_question) on_focus_question();
    if (fail_all) return fail("window is gone");
    return focused;
  }
  Result<std::string> page_url() override {
    if (fail_all) return fail("window is gone");
    return url;
  }
  void on_window_event(std::function<void(desktop::WindowEvent&)> handler) override {
    event_handler = std::move(handler);
  }

  std::vector<std::string> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

  bool focused = false;
  std::string url = "https://server.example/";  // the page shown
  bool fail_all = false;                        // every request fails (after being recorded)
  /// Called at the start of every focus question, on the asking thread.
  std::function<void()> on_focus_question;
  std::function<void(desktop::WindowEvent&)> event_handler;

 private:
  Result<void> record(std::string what) {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(what));
    if (fail_all) return fail("window is gone");
    return {};
  }

  std::string m_label;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_requests;
};

class FakeNotifications : public desktop::Notifications {
 public:
  struct Shown {
    std::string title, body;
  };
  using desktop::Notifications::show;
  /// The service's answer comes at once (success, or `server_error` when set)
  /// unless `hold_answers` keeps it until the test calls answer_held().
  Result<void> show(const std::string& title, const std::string& body, Outcome done) override {
    Result<void> answer;
    {
      std::lock_guard lock(m_mutex);
      if (!fail_with.empty()) return fail(fail_with);
      shown.push_back({title, body});
      if (!done) return {};
      if (hold_answers) {
        held.push_back(std::move(done));
        return {};
      }
      if (!server_error.empty()) answer = fail(server_error);
    }
    done(std::move(answer));
    return {};
  }
  /// Gives the held answers, oldest first.
  void answer_held(const Result<void>& answer) {
    std::vector<Outcome> dones;
    {
      std::lock_guard lock(m_mutex);
      dones.swap(held);
    }
    for (auto& done : dones) done(answer);
  }
  Permission permission_state() override { return Permission::Granted; }
  Permission request_permission() override { return Permission::Granted; }
  Result<void> on_action(std::function<void(const std::string&)> handler) override {
    action_handler = std::move(handler);
    return {};
  }
  std::vector<Shown> shown_copy() {
    std::lock_guard lock(m_mutex);
    return shown;
  }

  std::vector<Shown> shown;
  std::string fail_with;     // non-empty: show() fails at once with this text
  std::string server_error;  // non-empty: the service answers with this error
  bool hold_answers = false;
  std::vector<Outcome> held;
  std::function<void(const std::string&)> action_handler;

 private:
  std::mutex m_mutex;
};

/// One text per (service, account); a read of an empty entry fails.
class MemoryCredentialStore : public desktop::CredentialStore {
 public:
  Result<std::string> read(std::string_view service, std::string_view account) override {
    auto it = entries.find({std::string(service), std::string(account)});
    if (it == entries.end()) return fail("No matching entry found in secure storage");
    return it->second;
  }
  Result<void> write(std::string_view service, std::string_view account,
                     std::string_view text) override {
    if (!fail_with.empty()) return fail(fail_with);
    entries[{std::string(service), std::string(account)}] = std::string(text);
    return {};
  }
  std::map<std::pair<std::string, std::string>, std::string> entries;
  std::string fail_with;
};

class FakeOpener : public desktop::LinkOpener {
 public:
  Result<void> open_url(const std::string& url) override {
    if (!fail_with.empty()) return fail(fail_with);
    opened.push_back(url);
    return {};
  }
  Result<void> reveal_item(const std::string& path) override {
    reveal_threads.push_back(std::this_thread::get_id());
    if (!fail_with.empty()) return fail(fail_with);
    revealed.push_back(path);
    return {};
  }
  std::vector<std::string> opened;
  std::vector<std::string> revealed;
  std::vector<std::thread::id> reveal_threads;  // of every reveal_item() call, failed ones too
  std::string fail_with;  // non-empty: open_url() and reveal_item() fail with this text
};

/// An application handle whose main loop is the calling thread: posted work
/// runs at once, or, with `hold_posted`, waits for run_posted().
class FakeApp : public desktop::AppHandle {
 public:
  std::shared_ptr<desktop::Window> get_window(std::string_view label) override {
    if (window && window->label() == label) return window;
    return nullptr;
  }
  desktop::Notifications& notifications() override { return notes; }
  desktop::LinkOpener& opener() override { return links; }
  desktop::CredentialStore& credentials() override { return store; }
  Result<void> build_tray(desktop::TrayMenu menu,
                          std::function<void(const std::string&)> on_event) override {
    if (!tray_error.empty()) return fail(tray_error);
    tray = std::move(menu);
    tray_handler = std::move(on_event);
    return {};
  }
  std::optional<desktop::RgbaImage> default_window_icon() override { return icon; }
  void run_on_main(std::function<void()> work) override {
    {
      std::lock_guard lock(m_posted_mutex);
      if (hold_posted) {
        m_posted.push_back(std::move(work));
        return;
      }
    }
    work();
  }
  /// Runs the held work on the calling thread (the test's main thread), in
  /// the order posted; returns how many ran.
  size_t run_posted() {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(m_posted_mutex);
      batch.swap(m_posted);
    }
    for (auto& work : batch) work();
    return batch.size();
  }
  void exit(int code) override { exit_code = code; }
  void trust_server(std::string_view address, bool caller_may_change) override {
    if (caller_may_change) trusted_servers.emplace_back(address);
  }
  bool is_trusted_page(std::string_view url) override {
    for (const std::string& origin : trusted_origins) {
      if (url == origin || url.starts_with(origin + "/")) return true;
    }
    return false;
  }
  std::optional<std::string> confirmed_server_origin() override {
    if (trusted_origins.empty()) return std::nullopt;
    return trusted_origins.front();
  }

  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>("main");
  FakeNotifications notes;
  FakeOpener links;
  MemoryCredentialStore store;
  std::optional<desktop::RgbaImage> icon;
  std::optional<desktop::TrayMenu> tray;
  std::function<void(const std::string&)> tray_handler;
  std::string tray_error;
  std::optional<int> exit_code;
  std::vector<std::string> trusted_servers;
  /// The origins whose pages count as trusted, the confirmed one first
  /// (the fake window's page is of the first).
  std::vector<std::string> trusted_origins = {"https://server.example"};
  bool hold_posted = false;  // set before any other thread posts

 private:
  std::mutex m_posted_mutex;
  std::vector<std::function<void()>> m_posted;
};

/// Records the one answer of a bridge call. With `can_answer_later` set,
/// detach() hands out a responder that records here too; the recorder must
/// then outlive it.
class RecordingResponder : public desktop::Responder {
 public:
  void resolve(json::Value value) override {
    resolved = std::move(value);
    answered();
  }
  void reject(std::string message) override {
    rejected = std::move(message);
    answered();
  }
  std::unique_ptr<desktop::Responder> detach() override {
    if (!can_answer_later || detached || answers > 0) return nullptr;
    detached = true;
    return std::make_unique<Later>(*this);
  }
  std::optional<json::Value> resolved;
  std::optional<std::string> rejected;
  int answers = 0;
  bool can_answer_later = false;
  bool detached = false;
  std::thread::id answer_thread;  // the thread of the last answer

 private:
  class Later : public desktop::Responder {
   public:
    explicit Later(RecordingResponder& target) : m_target(target) {}
    void resolve(json::Value value) override { m_target.resolve(std::move(value)); }
    void reject(std::string message) override { m_target.reject(std::move(message)); }

   private:
    RecordingResponder& m_target;
  };
  void answered() {
    ++answers;
    answer_thread = std::this_thread::get_id();
  }
};

}  // namespace lunvor::testing
