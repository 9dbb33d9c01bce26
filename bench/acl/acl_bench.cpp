// Prints the median cost of building the access rules, of one admission from
// the embedded page and from remote pages, and of a bare map look-up of the
// command name measured in the same run, with their ratios.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/access_control.h"

using namespace lunvor;
using Clock = std::chrono::steady_clock;

namespace {

// Passing the address to an empty asm with a memory clobber makes the compiler treat the value as
// read, so the work that produced it cannot be optimized away.
template <typename T>
void keep(const T& value) {
  asm volatile("" : : "g"(&value) : "memory");
}

/// Median nanoseconds per call of `op`, over `samples` samples of a batch
/// sized to take about a millisecond.
double median_ns(const std::function<void()>& op, int samples = 31) {
  size_t batch = 1;
  while (true) {
    auto start = Clock::now();
    for (size_t i = 0; i < batch; ++i) op();
    // The batch doubles until one batch takes over a millisecond or reaches 2^24 calls; at 100 ns
    // a call, 8192 calls take 0.82 ms, so the batch settles at 16384 (1.64 ms).
    if (Clock::now() - start > std::chrono::milliseconds(1) || batch >= (1u << 24)) break;
    batch *= 2;
  }
  std::vector<double> per_call;
  for (int s = 0; s < samples; ++s) {
    auto start = Clock::now();
    for (size_t i = 0; i < batch; ++i) op();
    std::chrono::duration<double, std::nano> took = Clock::now() - start;
    per_call.push_back(took.count() / static_cast<double>(batch));
  }
  // nth_element only puts the middle element in place: with 31 samples that is index 15, the 16th
  // smallest; with 15 samples it is index 7.
  std::nth_element(per_call.begin(), per_call.begin() + samples / 2, per_call.end());
  return per_call[samples / 2];
}

// The command and URL are moved into the call, and the arguments are an empty JSON value.
desktop::BridgeCall call(std::string command, std::string url, bool local) {
  return desktop::BridgeCall{std::move(command), json::Value(), "main", "main",
                             std::move(url),     local};
}

}  // namespace

int main() {
  double build_ns = median_ns(
      [] {
        auto rules = config::resolve_access_rules();
        keep(rules);
      },
      15);
  double table_ns = median_ns(
      [] {
        auto table = config::build_manifest_table();
        keep(table);
      },
      15);

  auto rules = config::resolve_access_rules();
  if (!rules) {
    std::fprintf(stderr, "building the rules failed: %s\n", rules.error().c_str());
    return 1;
  }
  // Holds each allowed rule name mapped through bridge_command_of. The int is unused; only the
  // keys are searched, and that search is the baseline the admission is compared with.
  std::map<std::string, int, std::less<>> names;
  for (const auto& [name, list] : rules->allowed_rules)
    names.emplace(config::bridge_command_of(name), 0);
  // From here on only acl holds the rules, because rules is moved from. The manifest table is
  // built anew rather than reused from the timing above.
  const config::AccessControl acl(std::move(*rules), config::build_manifest_table());

  struct Case {
    const char* what;
    desktop::BridgeCall call;
  } cases[] = {
      {"local page, set_server_origin",
       call("set_server_origin", "lunvor://localhost/index.html", true)},
      {"remote https page, store_tokens",
       call("store_tokens", "https://home.example.org/app", false)},
      {"remote http LAN page, send_wol_packet",
       call("send_wol_packet", "http://192.168.1.50:5001/", false)},
      {"remote file page, refused after 9 rules",
       call("store_tokens", "file:///tmp/x.html", false)},
  };
  std::printf("access control benchmark (median of 31 samples)\n");
  std::printf(
      "  build rules (manifests + capability):  %10.1f us  (manifest table alone %.1f us)\n",
      build_ns / 1000, table_ns / 1000);
  for (const Case& c : cases) {
    double lookup_ns = median_ns([&] {
      auto it = names.find(c.call.command);
      keep(it);
    });
    double admit_ns = median_ns([&] {
      auto result = acl.admit(c.call);
      keep(result);
    });
    std::printf("  %-42s admission %8.1f ns, map look-up %6.1f ns, ratio %5.1fx (target <= 20x)\n",
                c.what, admit_ns, lookup_ns, admit_ns / lookup_ns);
  }
  return 0;
}
