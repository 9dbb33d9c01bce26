#include "shell/crash_recovery.h"

namespace lunvor::shell {

bool CrashRecovery::counts(Clock::time_point now, Stop stop) {
  auto within = [&](const std::optional<Clock::time_point>& other) {
    return other && now - *other <= kPairWindow && *other - now <= kPairWindow;
  };
  switch (stop) {
    case Stop::ViewProcessEnded:
      if (within(m_unpaired_watch_stop)) {
        m_unpaired_watch_stop.reset();
        return false;
      }
      m_unpaired_view_end = now;
      return true;
    case Stop::WebContentStopped:
      if (within(m_unpaired_view_end)) {
        m_unpaired_view_end.reset();
        return false;
      }
      m_unpaired_watch_stop = now;
      return true;
    case Stop::OtherProcessStopped:
    case Stop::AppOverCeiling:
      return true;
  }
  return true;
}

void CrashRecovery::started_load(Clock::time_point now) {
  m_last_recovery = now;
  m_load_in_flight = true;
}

CrashRecovery::Step CrashRecovery::fall_back(Clock::time_point now, const Pages& pages) {
  // One notice for the whole burst: none while the connection page the user
  // was told of is still what the window holds.
  Step step{pages.connection_page, m_fell_back ? Notice::None : Notice::ConnectionPage};
  m_fell_back = true;
  started_load(now);
  return step;
}

CrashRecovery::Step CrashRecovery::on_stop(Clock::time_point now, Stop stop, const Pages& pages) {
  if (stop == Stop::AppOverCeiling) {
    if (m_new_view_commits && *m_new_view_commits < 2) return {};  // a new view would free nothing
    m_new_view_commits = 0;  // every outcome below is a new view
  }
  if (counts(now, stop)) m_stops.push_back(now);
  while (!m_stops.empty() && now - m_stops.front() >= kSettleWindow) m_stops.pop_front();

  if (!m_settled && m_stops.size() >= kSettleStops) {
    // Stopped again and again: the window rests on the connection page,
    // whatever was stopped, until the user acts.
    m_settled = true;
    m_stops.clear();
    return fall_back(now, pages);
  }
  const bool page_ended = stop == Stop::ViewProcessEnded || stop == Stop::AppOverCeiling;
  if (!page_ended) return {};  // the page goes on (or its own end is told apart)
  if (m_settled) {
    // Waiting for the user: only the connection page comes back.
    Step step{pages.connection_page, Notice::None};
    started_load(now);
    return step;
  }
  if (m_last_recovery && (m_load_in_flight || now - *m_last_recovery < kRepeatWindow))
    return fall_back(now, pages);  // the same failure again: no second try of the page

  Step step;
  if (stop == Stop::ViewProcessEnded && pages.shown_may_call && !pages.shown.empty()) {
    step.load = pages.shown;
  } else if (pages.confirmed_origin && !pages.confirmed_origin->empty()) {
    // A foreign page is not loaded again; nor is the page whose session grew
    // the app (its history goes with the old view).
    step.load = *pages.confirmed_origin;
  } else {
    step.load = pages.connection_page;
  }
  step.notice = Notice::Reloaded;
  m_fell_back = false;
  started_load(now);
  return step;
}

void CrashRecovery::on_page_committed(bool local) {
  if (m_new_view_commits) ++*m_new_view_commits;
  if (local) return;
  m_fell_back = false;
  if (m_settled) {
    m_settled = false;
    m_stops.clear();
  }
}

std::string recovery_notice_text(CrashRecovery::Notice notice) {
  switch (notice) {
    case CrashRecovery::Notice::None:
      return {};
    case CrashRecovery::Notice::Reloaded:
      return "Die Seite wurde nach einem Fehler neu geladen.";
    case CrashRecovery::Notice::ConnectionPage:
      return "Die Seite ist erneut abgestürzt; die Verbindungsseite wird angezeigt.";
  }
  return {};
}

}  // namespace lunvor::shell
