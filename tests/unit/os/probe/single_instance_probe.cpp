// Claims the single-instance guard like the application does. As the first
// instance it prints every hand-over it receives and ends after the number
// given in LUNVOR_PROBE_HANDOVERS; as a later launch it ends with status 0.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "os/single_instance.h"

int main() {
  const char* id = std::getenv("LUNVOR_PROBE_ID");
  const char* ready = std::getenv("LUNVOR_PROBE_READY");
  const char* wanted_text = std::getenv("LUNVOR_PROBE_HANDOVERS");
  if (!id || !ready) return 2;
  int wanted = wanted_text ? std::atoi(wanted_text) : 1;

  // As the application does it: its own arguments and working directory.
  auto claim = lunvor::os::claim_single_instance(id);
  if (claim.handed_over) {
    std::puts("handed-over");
    return 0;
  }
  if (!claim.guard) {
    std::puts("unguarded");
    return 3;
  }

  std::mutex mutex;
  std::condition_variable received;
  int count = 0;
  claim.guard->start([&](std::vector<std::string> got_args, std::string got_cwd) {
    std::lock_guard lock(mutex);
    std::printf("cwd=%s\n", got_cwd.c_str());
    for (const auto& a : got_args) std::printf("arg=%s\n", a.c_str());
    std::puts("end");
    std::fflush(stdout);
    ++count;
    received.notify_all();
  });
  std::ofstream(ready) << claim.guard->socket_path();

  std::unique_lock lock(mutex);
  bool done = received.wait_for(lock, std::chrono::seconds(60), [&] { return count >= wanted; });
  return done ? 0 : 4;
}
