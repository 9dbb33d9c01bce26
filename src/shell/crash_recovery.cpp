#include "shell/crash_recovery.h"

namespace lunvor::shell {

CrashRecovery::Step CrashRecovery::on_web_process_ended(Clock::time_point now, const Pages& pages) {
  const bool repeated =
      m_last_recovery && (m_load_in_flight || now - *m_last_recovery < kRepeatWindow);
  Step step;
  if (repeated) {
    // The same failure again: no second try of the page, and one notice for
    // the whole burst.
    step.load = pages.connection_page;
    step.notice = m_fell_back ? Notice::None : Notice::ConnectionPage;
    m_fell_back = true;
  } else {
    if (pages.shown_may_call && !pages.shown.empty()) {
      step.load = pages.shown;
    } else if (pages.confirmed_origin && !pages.confirmed_origin->empty()) {
      step.load = *pages.confirmed_origin;
    } else {
      step.load = pages.connection_page;
    }
    step.notice = Notice::Reloaded;
    m_fell_back = false;
  }
  m_last_recovery = now;
  m_load_in_flight = true;
  return step;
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
