#include "shell/crash_recovery.h"

#include <gtest/gtest.h>

#include <vector>

namespace lunvor::shell {
namespace {

using namespace std::chrono_literals;
using Notice = CrashRecovery::Notice;
using Stop = CrashRecovery::Stop;

constexpr const char* kLocal = "lunvor://localhost/index.html";
constexpr const char* kServer = "https://home.example";
constexpr const char* kChat = "https://home.example/chat?room=1";

CrashRecovery::Pages pages(std::string shown, bool may_call,
                           std::optional<std::string> confirmed = kServer) {
  return {std::move(shown), may_call, std::move(confirmed), kLocal};
}

// Which page a first recovery loads: after the view's process ended, and
// after the app's own process passed the ceiling (its new view never loads
// the page whose session grew the app).
TEST(CrashRecovery, FirstStopLoadsThePageOnlyWhenItMayCall) {
  struct Case {
    const char* name;
    CrashRecovery::Pages pages;
    std::string after_end;
    std::string after_app_over_ceiling;
  } cases[] = {
      {"trusted page", pages(kChat, true), kChat, kServer},
      {"local page", pages(kLocal, true), kLocal, kServer},
      {"foreign page", pages("https://evil.example/", false), kServer, kServer},
      {"nothing committed yet", pages("", false), kServer, kServer},
      {"foreign page, nothing confirmed", pages("https://evil.example/", false, std::nullopt),
       kLocal, kLocal},
      {"trusted page, nothing confirmed", pages(kLocal, true, std::nullopt), kLocal, kLocal},
      {"nothing at all", pages("", false, std::nullopt), kLocal, kLocal},
      {"empty confirmed origin", pages("https://evil.example/", false, ""), kLocal, kLocal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto [stop, load] : {std::pair{Stop::ViewProcessEnded, c.after_end},
                              std::pair{Stop::AppOverCeiling, c.after_app_over_ceiling}}) {
      CrashRecovery recovery;
      auto step = recovery.on_stop(CrashRecovery::Clock::now(), stop, c.pages);
      EXPECT_EQ(step.load, std::optional<std::string>(load));
      EXPECT_EQ(step.notice, Notice::Reloaded);
      EXPECT_TRUE(recovery.load_in_flight());
    }
  }
}

// What happens in the window, in order: a stop, or a page committing (which
// ends the recovery's load; the server's page, or the local connection page).
enum class Event { End, WatchWebContent, WatchOther, AppOver, ServerCommits, LocalCommits };

struct Row {
  std::chrono::milliseconds at;
  Event event;
  std::optional<std::string> load = std::nullopt;  // stops only: what the window loads
  Notice notice = Notice::None;                    // stops only: what the user is told
  bool settled = false;                            // after the row
};

struct Story {
  const char* name;
  std::vector<Row> rows;
};

void play(const Story& story) {
  SCOPED_TRACE(story.name);
  CrashRecovery recovery;
  const auto start = CrashRecovery::Clock::time_point{} + 1h;
  for (size_t i = 0; i < story.rows.size(); ++i) {
    SCOPED_TRACE(i);
    const Row& row = story.rows[i];
    auto stop = [&](Stop kind) {
      auto step = recovery.on_stop(start + row.at, kind, pages(kServer, true));
      EXPECT_EQ(step.load, row.load);
      EXPECT_EQ(step.notice, row.notice);
      if (step.load) {
        EXPECT_TRUE(recovery.load_in_flight());
      }
    };
    switch (row.event) {
      case Event::End:
        stop(Stop::ViewProcessEnded);
        break;
      case Event::WatchWebContent:
        stop(Stop::WebContentStopped);
        break;
      case Event::WatchOther:
        stop(Stop::OtherProcessStopped);
        break;
      case Event::AppOver:
        stop(Stop::AppOverCeiling);
        break;
      case Event::ServerCommits:
      case Event::LocalCommits:
        recovery.on_load_ended();
        recovery.on_page_committed(row.event == Event::LocalCommits);
        break;
    }
    EXPECT_EQ(recovery.settled(), row.settled);
  }
}

constexpr Event kEnd = Event::End;
constexpr Event kServerUp = Event::ServerCommits;
constexpr Event kLocalUp = Event::LocalCommits;
const std::optional<std::string> kToServer = kServer;
const std::optional<std::string> kToLocal = kLocal;
constexpr Notice R = Notice::Reloaded;
constexpr Notice CP = Notice::ConnectionPage;
constexpr Notice None = Notice::None;

// A page whose process ends again soon after a recovery, or before the
// recovery's load ended, gives way to the connection page at once.
TEST(CrashRecovery, QuickRepeatsFallBackToTheConnectionPageOncePerBurst) {
  const Story stories[] = {
      {"two ends 10 s apart each reload",
       {{0ms, kEnd, kToServer, R}, {1s, kServerUp}, {10s, kEnd, kToServer, R}}},
      {"an end 9.999 s after a recovery shows the connection page",
       {{0ms, kEnd, kToServer, R}, {1s, kServerUp}, {9999ms, kEnd, kToLocal, CP}}},
      {"an end while the reload is in flight, even late",
       {{0ms, kEnd, kToServer, R}, {30s, kEnd, kToLocal, CP}}},
      {"a burst is told once",
       {{0ms, kEnd, kToServer, R},
        {1s, kEnd, kToLocal, CP},
        {1500ms, kEnd, kToLocal, None, true},
        {2s, kLocalUp, {}, None, true},
        {5s, kEnd, kToLocal, None, true}}},
      {"quiet for 5 minutes: the page comes back, and a repeat is told again",
       {{0ms, kEnd, kToServer, R},
        {1s, kEnd, kToLocal, CP},
        {2s, kLocalUp},
        {301s, kEnd, kToServer, R},
        {302s, kEnd, kToLocal, CP}}},
      {"the user loads the server after a fall-back: its next quick end is told",
       {{0ms, kEnd, kToServer, R},
        {1s, kEnd, kToLocal, CP},
        {2s, kLocalUp},
        {5s, kServerUp},
        {8s, kEnd, kToLocal, CP, true}}},
  };
  for (const Story& story : stories) play(story);
}

constexpr Event kWatchPage = Event::WatchWebContent;
constexpr Event kWatchOther = Event::WatchOther;
constexpr Event kAppOver = Event::AppOver;

// The third stop within 5 minutes settles the window on the connection page,
// whatever was stopped; it then loads nothing but the connection page until
// the user loads another page.
TEST(CrashRecovery, TheThirdStopWithinFiveMinutesSettlesUntilTheUserLoadsAPage) {
  const Story stories[] = {
      {"a page that ends each time well after its reload",
       {{0ms, kEnd, kToServer, R},
        {1s, kServerUp},
        {20s, kEnd, kToServer, R},
        {21s, kServerUp},
        {40s, kEnd, kToLocal, CP, true},
        {41s, kLocalUp, {}, None, true},
        {100s, kEnd, kToLocal, None, true}}},
      {"stops that end no page process count, and the living page gives way",
       {{0ms, kWatchOther, {}, None},
        {60s, kWatchPage, {}, None},
        {120s, kWatchOther, kToLocal, CP, true}}},
      {"the app past its ceiling counts",
       {{0ms, kEnd, kToServer, R},
        {1s, kServerUp},
        {20s, kAppOver, kToServer, R},
        {21s, kServerUp},
        {30s, kServerUp},
        {40s, kAppOver, kToLocal, CP, true}}},
      {"settled, every stop leaves the connection page as it is",
       {{0ms, kWatchOther},
        {1s, kWatchOther},
        {2s, kWatchOther, kToLocal, CP, true},
        {3s, kLocalUp, {}, None, true},
        {30s, kWatchOther, {}, None, true},
        {60s, kWatchPage, {}, None, true},
        {90s, kAppOver, kToLocal, None, true},
        {91s, kLocalUp, {}, None, true},
        {600s, kEnd, kToLocal, None, true}}},
      {"stops spread over more than 5 minutes never settle",
       {{0ms, kEnd, kToServer, R},
        {1s, kServerUp},
        {150s, kEnd, kToServer, R},
        {151s, kServerUp},
        {300s, kEnd, kToServer, R},
        {301s, kServerUp},
        {450s, kEnd, kToServer, R},
        {451s, kServerUp},
        {599s, kWatchOther, kToLocal, CP, true}}},
      {"the user's own load lifts it: the page gets two recoveries again",
       {{0ms, kWatchOther},
        {1s, kWatchOther},
        {2s, kWatchOther, kToLocal, CP, true},
        {3s, kLocalUp, {}, None, true},
        {60s, kServerUp},
        {80s, kEnd, kToServer, R},
        {81s, kServerUp},
        {100s, kEnd, kToServer, R},
        {101s, kServerUp},
        {120s, kEnd, kToLocal, CP, true}}},
  };
  for (const Story& story : stories) play(story);
}

// A new view replaces the one whose session grew the app; the app may stay
// over the ceiling while the old memory is given back. Until the new view has
// committed a page after the one it was given, nothing it holds could be
// freed by yet another view: the report is left alone and not counted.
TEST(CrashRecovery, TheAppOverItsCeilingAgainBeforeTheNewViewMovedOnIsLeftAlone) {
  const Story stories[] = {
      {"reports while the new view holds only its first page",
       {{0ms, kAppOver, kToServer, R},
        {1s, kAppOver},
        {2s, kServerUp},
        {3s, kAppOver},
        {4s, kAppOver},
        {5s, kServerUp},
        {20s, kAppOver, kToServer, R},
        {21s, kServerUp},
        {22s, kServerUp},
        {40s, kWatchOther, kToLocal, CP, true}}},
      {"settled: the connection page's new view is left alone too",
       {{0ms, kWatchOther},
        {1s, kWatchOther},
        {2s, kWatchOther, kToLocal, CP, true},
        {3s, kLocalUp, {}, None, true},
        {10s, kAppOver, kToLocal, None, true},
        {11s, kAppOver, {}, None, true},
        {12s, kLocalUp, {}, None, true},
        {13s, kAppOver, {}, None, true}}},
  };
  for (const Story& story : stories) play(story);
}

// The watch stopping the view's own process is told twice, by the watch and
// by the view, in either order: one kill. A watch stop that no end of the
// view's process meets within 5 s (a worker's process) is a stop of its own.
TEST(CrashRecovery, AWatchStopAndTheViewsEndOfOneKillCountOnce) {
  const Story stories[] = {
      {"the watch first, the view's end 2 s later",
       {{0ms, kWatchPage, {}, None},
        {2s, kEnd, kToServer, R},
        {3s, kServerUp},
        {30s, kWatchPage, {}, None},
        {31s, kEnd, kToServer, R},
        {32s, kServerUp},
        {60s, kEnd, kToLocal, CP, true}}},
      {"the view's end first, the watch 1 s later",
       {{0ms, kEnd, kToServer, R},
        {1s, kWatchPage, {}, None},
        {2s, kServerUp},
        {20s, kEnd, kToServer, R},
        {21s, kWatchPage, {}, None},
        {22s, kServerUp},
        {40s, kWatchOther, kToLocal, CP, true}}},
      {"5 s apart still pair",
       {{0ms, kWatchPage},
        {5s, kEnd, kToServer, R},
        {6s, kServerUp},
        {30s, kEnd, kToServer, R},
        {30s + 5s, kWatchPage},
        {36s, kServerUp},
        {60s, kWatchOther, kToLocal, CP, true}}},
      {"more than 5 s apart: a worker's process and a crash",
       {{0ms, kWatchPage, {}, None},
        {5001ms, kEnd, kToServer, R},
        {6s, kServerUp},
        {30s, kWatchPage, kToLocal, CP, true}}},
      {"one watch stop pairs with one end only",
       {{0ms, kWatchPage, {}, None},
        {1s, kEnd, kToServer, R},
        {2s, kServerUp},
        {3s, kEnd, kToLocal, CP},
        {4s, kLocalUp},
        {30s, kEnd, kToLocal, None, true}}},
      {"the watch stop that settles, then its own end: the connection page again, untold",
       {{0ms, kEnd, kToServer, R},
        {1s, kServerUp},
        {20s, kEnd, kToServer, R},
        {21s, kServerUp},
        {40s, kWatchPage, kToLocal, CP, true},
        {41s, kEnd, kToLocal, None, true}}},
  };
  for (const Story& story : stories) play(story);
}

}  // namespace
}  // namespace lunvor::shell
