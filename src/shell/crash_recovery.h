#pragma once
// What the window does when its web content process has ended (a crash, or
// the web engine stopping a page that passed the memory ceiling): which page
// it loads again, whether the user is told, and when it stops reloading a
// page that keeps dying. The decision is portable; the backend carries it out.
//
// The page shown comes back only when it was the local page or a page of a
// trusted origin; any other page is replaced by the confirmed server, or by
// the connection page when no server is confirmed. A page that dies again
// within kRepeatWindow of a recovery, or before the recovery's load has
// ended, is not loaded again: the connection page takes its place, so a page
// that kills its process on every load cannot hold the window in a loop.

#include <chrono>
#include <optional>
#include <string>

namespace lunvor::shell {

class CrashRecovery {
 public:
  using Clock = std::chrono::steady_clock;

  /// A death this soon after the last recovery counts as the same failure.
  static constexpr std::chrono::seconds kRepeatWindow{10};

  /// The window's pages when its web content process ended.
  struct Pages {
    std::string shown;                            // the page on screen (committed), may be empty
    bool shown_may_call = false;                  // it is the local page or of a trusted origin
    std::optional<std::string> confirmed_origin;  // the server the user confirmed
    std::string connection_page;                  // the local page the window opens on
  };

  /// What the user is told about a recovery.
  enum class Notice {
    None,            // part of a failure the user was already told about
    Reloaded,        // the page was loaded again after an error
    ConnectionPage,  // the page kept failing; the connection page is shown
  };

  struct Step {
    std::string load;  // the address the window loads now (never empty)
    Notice notice = Notice::None;
  };

  /// The web content process of the window ended at `now`.
  Step on_web_process_ended(Clock::time_point now, const Pages& pages);

  /// The load that a recovery started has ended (committed, finished or
  /// failed); a later death is judged by the time alone.
  void on_load_ended() { m_load_in_flight = false; }

  /// Whether a load started by a recovery has not ended yet.
  bool load_in_flight() const { return m_load_in_flight; }

 private:
  std::optional<Clock::time_point> m_last_recovery;
  bool m_load_in_flight = false;
  bool m_fell_back = false;  // the last recovery showed the connection page for a repeat
};

/// The one German line of the recovery notification for `notice` (empty for None).
std::string recovery_notice_text(CrashRecovery::Notice notice);

}  // namespace lunvor::shell
