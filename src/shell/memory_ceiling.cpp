/*
 * Keeps the list of held engine processes between looks. On each look it reads their memory, stops
 * those past the ceiling after the identity check, and drops those that ended or were stopped.
 * stop records each kill in the Look it is passed. m_app_over carries over between looks, so
 * app_passed is true only on the look where this process crosses the ceiling.
 */
#include "shell/memory_ceiling.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>

namespace lunvor::shell {

EngineMemoryCeiling::EngineMemoryCeiling(uint64_t ceiling, Check check)
    : m_ceiling(ceiling), m_check(std::move(check)), m_self(os::ProcessHandle::open(getpid())) {}

void EngineMemoryCeiling::add(os::ProcessHandle process, EngineProcess kind) {
  m_held.push_back({std::move(process), kind, std::nullopt});
}

bool EngineMemoryCeiling::holds(pid_t pid) const {
  return std::ranges::any_of(m_held, [&](const Held& held) { return held.process.pid() == pid; });
}

bool EngineMemoryCeiling::holds(EngineProcess kind) const {
  return std::ranges::any_of(m_held, [&](const Held& held) { return held.kind == kind; });
}

bool EngineMemoryCeiling::stop(Held& held, uint64_t counted, Look& look) {
  switch (m_check(held.process.pid(), held.kind)) {
    case Identity::Unknown:
      return false;
    case Identity::Other:
      return true;
    case Identity::Engine:
      break;
  }
  // When the signal fails, the process is let go only if it has already ended; otherwise it stays
  // held for the next look.
  if (!held.process.signal(SIGKILL)) return held.process.ended();
  look.stopped.push_back({held.kind, held.process.pid(), *held.bytes, counted});
  return true;
}

EngineMemoryCeiling::Look EngineMemoryCeiling::look() {
  Look look;
  // A figure that cannot be read leaves the process held unless it has
  // ended: it is read again on the next look.
  std::erase_if(m_held, [](Held& held) {
    held.bytes = held.process.memory_bytes();
    return !held.bytes && held.process.ended();
  });

  uint64_t web_content = 0;
  Held* largest = nullptr;
  for (Held& held : m_held) {
    if (held.kind != EngineProcess::WebContent || !held.bytes) continue;
    web_content += *held.bytes;
    if (!largest || *held.bytes > *largest->bytes) largest = &held;
  }
  std::vector<const Held*> gone;
  // At most one web content process is stopped per look. With a ceiling of 1000 and processes of
  // 600 and 500, the total of 1100 stops the 600 one and leaves 500 as the web content figure.
  if (web_content >= m_ceiling && stop(*largest, web_content, look)) {
    web_content -= *largest->bytes;
    gone.push_back(largest);
  }
  look.nearest = web_content;
  for (Held& held : m_held) {
    if (held.kind == EngineProcess::WebContent || !held.bytes) continue;
    if (*held.bytes >= m_ceiling && stop(held, *held.bytes, look)) {
      gone.push_back(&held);
    } else {
      // A process that was not stopped still counts toward nearest, whether it was below the
      // ceiling or its check kept it.
      look.nearest = std::max(look.nearest, *held.bytes);
    }
  }
  // Erased only after both loops, because gone holds pointers into m_held that must stay valid
  // until then.
  std::erase_if(m_held, [&](const Held& held) { return std::ranges::count(gone, &held) > 0; });

  if (const auto self = m_self.memory_bytes()) {
    // True only on the look that crosses the ceiling; it becomes possible again once this process
    // drops back below the ceiling.
    look.app_passed = *self >= m_ceiling && !m_app_over;
    m_app_over = *self >= m_ceiling;
    // Once told, the app's own size no longer hastens the looks.
    if (!m_app_over) look.nearest = std::max(look.nearest, *self);
  }
  return look;
}

}  // namespace lunvor::shell
