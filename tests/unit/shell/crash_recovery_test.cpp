#include "shell/crash_recovery.h"

#include <gtest/gtest.h>

#include <vector>

namespace lunvor::shell {
namespace {

using namespace std::chrono_literals;
using Notice = CrashRecovery::Notice;

constexpr const char* kLocal = "lunvor://localhost/index.html";
constexpr const char* kServer = "https://home.example";

CrashRecovery::Pages pages(std::string shown, bool may_call,
                           std::optional<std::string> confirmed = kServer) {
  return {std::move(shown), may_call, std::move(confirmed), kLocal};
}

// Which page a first recovery loads.
TEST(CrashRecovery, FirstDeathLoadsThePageOnlyWhenItMayCall) {
  struct Case {
    const char* name;
    CrashRecovery::Pages pages;
    std::string load;
  } cases[] = {
      {"trusted page", pages("https://home.example/chat?room=1", true),
       "https://home.example/chat?room=1"},
      {"local page", pages(kLocal, true), kLocal},
      {"foreign page", pages("https://evil.example/", false), kServer},
      {"nothing committed yet", pages("", false), kServer},
      {"foreign page, nothing confirmed", pages("https://evil.example/", false, std::nullopt),
       kLocal},
      {"nothing at all", pages("", false, std::nullopt), kLocal},
      {"empty confirmed origin", pages("https://evil.example/", false, ""), kLocal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrashRecovery recovery;
    auto step = recovery.on_web_process_ended(CrashRecovery::Clock::now(), c.pages);
    EXPECT_EQ(step.load, c.load);
    EXPECT_EQ(step.notice, Notice::Reloaded);
    EXPECT_TRUE(recovery.load_in_flight());
  }
}

// A sequence of deaths of a trusted page: seconds after the start, and
// whether the recovery's load ended before the next death.
TEST(CrashRecovery, RepeatedDeathsFallBackToTheConnectionPageOncePerBurst) {
  struct Death {
    std::chrono::milliseconds at;
    bool load_ended_before;
    std::string load;
    Notice notice;
  };
  struct Case {
    const char* name;
    std::vector<Death> deaths;
  } cases[] = {
      {"two deaths 10 s apart each reload",
       {{0ms, true, kServer, Notice::Reloaded}, {10000ms, true, kServer, Notice::Reloaded}}},
      {"death 9.999 s after a recovery shows the connection page",
       {{0ms, true, kServer, Notice::Reloaded}, {9999ms, true, kLocal, Notice::ConnectionPage}}},
      {"death while the reload is in flight, even late",
       {{0ms, true, kServer, Notice::Reloaded}, {30000ms, false, kLocal, Notice::ConnectionPage}}},
      {"a burst notifies once",
       {{0ms, true, kServer, Notice::Reloaded},
        {1000ms, false, kLocal, Notice::ConnectionPage},
        {1500ms, false, kLocal, Notice::None},
        {5000ms, true, kLocal, Notice::None}}},
      {"quiet again after the burst: the page comes back",
       {{0ms, true, kServer, Notice::Reloaded},
        {1000ms, true, kLocal, Notice::ConnectionPage},
        {11000ms, true, kServer, Notice::Reloaded},
        {12000ms, true, kLocal, Notice::ConnectionPage}}},
      {"each death in a burst moves the window on",
       {{0ms, true, kServer, Notice::Reloaded},
        {9000ms, true, kLocal, Notice::ConnectionPage},
        {18000ms, true, kLocal, Notice::None},
        {28001ms, true, kServer, Notice::Reloaded}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrashRecovery recovery;
    const auto start = CrashRecovery::Clock::now();
    for (size_t i = 0; i < c.deaths.size(); ++i) {
      SCOPED_TRACE(i);
      const Death& death = c.deaths[i];
      if (death.load_ended_before) recovery.on_load_ended();
      auto step = recovery.on_web_process_ended(start + death.at, pages(kServer, true));
      EXPECT_EQ(step.load, death.load);
      EXPECT_EQ(step.notice, death.notice);
      EXPECT_TRUE(recovery.load_in_flight());
    }
  }
}

}  // namespace
}  // namespace lunvor::shell
