// Web content memory against the app's ceiling. Runs the real app inside
// tests/e2e/run-e2e.sh (screen, window manager, session bus, loopback-only
// network) with a loopback server:
//
//   1. a chat-like page of about 1 MB (the server's messages as JSON, drawn
//      into the page by its script as a web application does): after it has
//      drawn and settled, the proportional set size of the web content
//      process and of the whole process tree;
//   2. from there a page that allocates without end in one script that never
//      returns: the largest resident size its web content process reaches
//      before the app's watch stops it, and whether the server's page came
//      back.
//
// Printed beside the ceiling: the engine's limit (kWebMemoryLimitMiB) and
// the app's resident-size watch (kWebResidentCeilingMiB).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "shell/gtk/memory_ceiling_gtk.h"
#include "test_server.h"

namespace {

using namespace lunvor::e2e;
using lunvor::testing::TestServer;
using Clock = std::chrono::steady_clock;

constexpr auto kSettle = std::chrono::seconds(5);
constexpr int kMessages = 2250;  // about 1 MB of message JSON

/// About 1 MB of chat messages as the server's web application would fetch them.
std::string chat_messages_json() {
  const char* names[] = {"Anna", "Ben", "Clara", "Deniz", "Emil", "Frieda"};
  const char* words[] = {"Heimserver",
                         "Backup",
                         "läuft",
                         "wieder",
                         "heute",
                         "Abend",
                         "Spieleabend",
                         "Strichliste",
                         "Dateien",
                         "hochgeladen",
                         "👍",
                         "😀",
                         "https://example.invalid/galerie/urlaub",
                         "Danke!",
                         "morgen",
                         "Update"};
  std::string out = "[";
  unsigned seed = 7;
  for (int i = 0; i < kMessages; ++i) {
    std::string text;
    const int length = 20 + static_cast<int>(seed % 40);
    for (int w = 0; w < length; ++w) {
      seed = seed * 1103515245 + 12345;
      text += words[(seed >> 8) % std::size(words)];
      text += ' ';
    }
    if (i) out += ',';
    out += R"({"id":)" + std::to_string(i) + R"(,"author":")" + names[i % std::size(names)] +
           R"(","time":")" + std::to_string(8 + i / 400) + ":" + std::to_string(10 + i % 50) +
           R"(","text":")" + text + R"(","reactions":)" + std::to_string(seed % 5) + "}";
  }
  return out + "]";
}

constexpr const char* kChatPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Chat</title><script src="/lunvor-test.js"></script>
<style>
  body { font: 14px sans-serif; margin: 0; display: flex; height: 100vh; }
  nav { width: 220px; background: #222; color: #ddd; padding: 8px; }
  main { flex: 1; overflow-y: auto; padding: 8px; }
  .msg { display: flex; gap: 8px; margin: 6px 0; }
  .avatar { width: 32px; height: 32px; border-radius: 50%; background: #58a; color: #fff;
            display: flex; align-items: center; justify-content: center; }
  .meta { color: #888; font-size: 12px; }
  .reactions { font-size: 12px; }
</style></head><body>
<nav><div>#allgemein</div><div>#spiele</div><div>#dateien</div></nav>
<main id="log"></main>
<script>
  fetch('/api/messages').then((r) => r.json()).then((messages) => {
    const log = document.getElementById('log');
    for (const m of messages) {
      const row = document.createElement('div');
      row.className = 'msg';
      row.innerHTML = '<div class="avatar"></div><div><div class="meta"></div><div class="text">' +
        '</div><div class="reactions"></div></div>';
      row.querySelector('.avatar').textContent = m.author[0];
      row.querySelector('.meta').textContent = m.author + ' · ' + m.time;
      row.querySelector('.text').textContent = m.text;
      row.querySelector('.reactions').textContent = '👍'.repeat(m.reactions);
      log.appendChild(row);
    }
    log.scrollTop = log.scrollHeight;
    report('drawn', messages.length);
  });
  window.addEventListener('keydown', (e) => { if (e.key === 'h') location.href = '@HOG@'; });
</script>
</body></html>
)HTML";

constexpr const char* kHogPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>
<script>
  const hoard = [];
  report('hogging', true);
  setTimeout(() => {
    for (;;) hoard.push(new Float64Array(1 << 17).fill(hoard.length));
  }, 100);
</script>
</body></html>
)HTML";

struct Memory {
  double web_pss_mib = 0;   // the web content processes
  double tree_pss_mib = 0;  // the app and every helper
};

Memory measure(pid_t app) {
  auto children = children_by_parent();
  std::vector<pid_t> tree = {app};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (pid_t child : children[tree[i]]) tree.push_back(child);
  }
  Memory memory;
  for (pid_t pid : tree) {
    const double mib = proc_number(pid, "smaps_rollup", "Pss:") / 1024.0;
    memory.tree_pss_mib += mib;
    if (is_web_process(pid)) memory.web_pss_mib += mib;
  }
  return memory;
}

int fail(const char* what, App& app) {
  std::fprintf(stderr, "%s\n%s\n", what, app.output().c_str());
  return 1;
}

}  // namespace

int main() {
  TestServer server;
  TestServer foreign;
  const std::string messages = chat_messages_json();
  std::string page = kChatPage;
  page.replace(page.find("@HOG@"), 5, foreign.origin() + "/hog");
  server.add_page("/", page);
  server.add_page("/api/messages", messages, "application/json");
  foreign.add_page("/hog", kHogPage);

  Profile profile;
  auto app = App::start(profile);
  if (!app->wait_for_window()) return fail("no window", *app);
  if (!wait_for_page_text(*app, "Verbinden")) return fail("no connection page", *app);
  if (!connect_to(*app, server.origin())) return fail("cannot connect", *app);
  if (!server.wait_for_result("drawn", kTimeout)) return fail("the chat page did not draw", *app);
  std::this_thread::sleep_for(kSettle);
  const Memory chat = measure(app->pid());

  // The runaway page: the largest resident size of a web content process
  // until the server's chat page has drawn again.
  server.clear();
  if (!activate(app->window()) || !key("h")) return fail("cannot leave the chat page", *app);
  if (!foreign.wait_for_result("hogging", kTimeout)) return fail("no runaway page", *app);
  long peak_kib = 0;
  std::optional<std::string> drawn;
  const auto start = Clock::now();
  while (!drawn && Clock::now() - start < kTimeout) {
    for (pid_t pid : web_processes(app->pid())) {
      peak_kib = std::max(peak_kib, proc_number(pid, "status", "VmRSS:"));
    }
    drawn = server.wait_for_result("drawn", std::chrono::milliseconds(20));
  }
  const double stopped_after_s = std::chrono::duration<double>(Clock::now() - start).count();

  using lunvor::shell::gtk::kWebMemoryLimitMiB;
  using lunvor::shell::gtk::kWebResidentCeilingMiB;
  std::printf("web content ceiling: engine's limit (footprint)   %6u MiB\n", kWebMemoryLimitMiB);
  std::printf("web content ceiling: app's watch (resident size)  %6u MiB\n",
              kWebResidentCeilingMiB);
  std::printf("chat page, %zu KiB of messages (%d), after %lld s:\n", messages.size() / 1024,
              kMessages, static_cast<long long>(kSettle.count()));
  std::printf("  PSS of the web content process               %6.1f MiB  (%.1f%% of the ceiling)\n",
              chat.web_pss_mib, 100.0 * chat.web_pss_mib / kWebMemoryLimitMiB);
  std::printf("  PSS of the whole process tree                %6.1f MiB\n", chat.tree_pss_mib);
  std::printf("runaway page: peak resident size              %6ld MiB, %s after %.1f s\n",
              peak_kib / 1024, drawn ? "chat page back" : "NOT RECOVERED", stopped_after_s);
  const bool running = app->running();
  if (!running) std::printf("the app itself ended\n");
  return drawn && running ? 0 : 1;
}
