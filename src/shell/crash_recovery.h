#pragma once
// What the window does when one of the web engine's processes was stopped or
// ended (a crash, the web engine stopping a page at its memory limit, the
// app's memory watch stopping a process at its ceiling) and when the app's own
// process passed the ceiling: which page it loads, whether the user is told,
// and when it stops loading a page that keeps failing. The decision is
// portable; the backend carries it out.
//
// The page shown comes back only when it was the local page or a page of a
// trusted origin; any other page is replaced by the confirmed server, or by
// the connection page when no server is confirmed. Two rules keep a page that
// fails again and again from holding the window in a loop, and both show the
// connection page instead:
//
// - a quick repeat: the page's process ends again within kRepeatWindow of a
//   recovery, or before the recovery's load has ended;
// - settling: the kSettleStops-th stop within kSettleWindow, counting every
//   stop of any of the engine's processes, also one that ends no page
//   process (a worker's, the network process). Once settled the window loads
//   nothing by itself but the connection page, until a page other than the
//   local one commits: the user has acted (connected, or a tray item).
//
// A new view replaces the old one when the app's own process passes the
// ceiling; until the new view has committed a page of its own after the one
// the recovery loaded, a further report of the app over the ceiling is left
// alone: the new view holds no session history yet (the engine takes at most
// 64 MiB of states from one document), so another new view would free
// nothing, and the window would only be replaced again and again while the
// old memory is being given back.
//
// One kill is one stop: the watch stopping the view's own web content process
// is told by the watch and, a moment before or after, by the view as the end
// of its process. A watch stop of a web content process and an end of the
// view's process within kPairWindow of each other count once. A worker's
// process stopped by the watch within that time of an unrelated crash of the
// page so counts once too, which at worst delays settling by one stop.

#include <chrono>
#include <deque>
#include <optional>
#include <string>

namespace lunvor::shell {

class CrashRecovery {
 public:
  using Clock = std::chrono::steady_clock;

  /// An end of the page's process this soon after the last recovery counts
  /// as the same failure.
  static constexpr std::chrono::seconds kRepeatWindow{10};
  /// This many stops...
  static constexpr size_t kSettleStops = 3;
  /// ...within this time settle the window on the connection page.
  static constexpr std::chrono::minutes kSettleWindow{5};
  /// A watch stop of a web content process and an end of the view's process
  /// this close together are one kill.
  static constexpr std::chrono::seconds kPairWindow{5};

  /// The window's pages when a process was stopped.
  struct Pages {
    std::string shown;                            // the page on screen (committed), may be empty
    bool shown_may_call = false;                  // it is the local page or of a trusted origin
    std::optional<std::string> confirmed_origin;  // the server the user confirmed
    std::string connection_page;                  // the local page the window opens on
  };

  /// What was stopped.
  enum class Stop {
    ViewProcessEnded,     // the view's web content process ended, not at the app's request
    WebContentStopped,    // the watch stopped a web content process (the view's, a worker's)
    OtherProcessStopped,  // the watch stopped a process that runs no page (network, GPU)
    AppOverCeiling,       // the app's own process passed the ceiling: the view is replaced
  };

  /// What the user is told about a recovery.
  enum class Notice {
    None,            // nothing happened to the page, or part of a failure already told
    Reloaded,        // the page was loaded again after an error
    ConnectionPage,  // the page kept failing; the connection page is shown
  };

  struct Step {
    /// The address the window loads now; nothing when the page goes on.
    std::optional<std::string> load;
    Notice notice = Notice::None;
  };

  /// `stop` happened at `now`.
  Step on_stop(Clock::time_point now, Stop stop, const Pages& pages);

  /// The load that a recovery started has ended (committed, finished or
  /// failed); a later end is judged by the time alone.
  void on_load_ended() { m_load_in_flight = false; }

  /// A page committed in the window; `local` when it is the local page. Any
  /// other page means the window left the connection page: a settled window
  /// counts its stops afresh, and a later fall-back is told again.
  void on_page_committed(bool local);

  /// Whether a load started by a recovery has not ended yet.
  bool load_in_flight() const { return m_load_in_flight; }
  /// Whether the window settled on the connection page and waits for the user.
  bool settled() const { return m_settled; }

 private:
  /// Whether `stop` counts, or is the other half of a kill already counted.
  bool counts(Clock::time_point now, Stop stop);
  Step fall_back(Clock::time_point now, const Pages& pages);
  void started_load(Clock::time_point now);

  std::deque<Clock::time_point> m_stops;  // counted stops, within kSettleWindow of the last
  std::optional<Clock::time_point> m_unpaired_watch_stop;  // of a web content process
  std::optional<Clock::time_point> m_unpaired_view_end;
  std::optional<Clock::time_point> m_last_recovery;
  bool m_load_in_flight = false;
  bool m_fell_back = false;  // the connection page was shown and the user told so
  bool m_settled = false;
  // Pages committed since the app past its ceiling got the window a new view.
  std::optional<int> m_new_view_commits;
};

/// The one German line of the recovery notification for `notice` (empty for None).
std::string recovery_notice_text(CrashRecovery::Notice notice);

}  // namespace lunvor::shell
