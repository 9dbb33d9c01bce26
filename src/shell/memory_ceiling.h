#pragma once
// What one look of the memory watch does with the web engine's processes of
// this app (the GTK side finds them and decides when to look,
// gtk/memory_ceiling_gtk.h): it reads each one's memory, resident plus
// swapped, one small read each, and stops
//
// - the largest web content process when the web content processes together
//   hold the ceiling or more: a page and its workers may live in several;
// - the network process, or the GPU process, when it alone holds the ceiling
//   or more: pages put memory there too (Blobs, unsent socket data).
//
// Just before a kill the process's identity is checked again; a process
// whose check cannot be made (a /proc read failing, say out of file
// descriptors) stays held and is tried again on the next look, and one that
// turned out not to be the engine's is let go unharmed. The kill goes
// through the process's pid file descriptor, so it reaches no other process.
// The look also reads this process's own memory against the same ceiling.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "os/child_processes.h"

namespace lunvor::shell {

/// The web engine's processes the watch knows.
enum class EngineProcess { WebContent, Network, Gpu };

/// What the check just before a kill found.
enum class Identity {
  Engine,   // still the engine's process of that kind, a child of this one
  Other,    // something else: never stopped, no longer held
  Unknown,  // could not be told (a read failed): held, tried again
};

class EngineMemoryCeiling {
 public:
  using Check = std::function<Identity(pid_t, EngineProcess)>;

  /// `ceiling` in bytes; `check` tells a process's identity just before it is
  /// stopped.
  EngineMemoryCeiling(uint64_t ceiling, Check check);

  /// Holds `process`, of `kind`, from now on (until it ends or is stopped).
  void add(os::ProcessHandle process, EngineProcess kind);
  /// Whether a process with this id is held.
  bool holds(pid_t pid) const;
  /// Whether a process of `kind` is held.
  bool holds(EngineProcess kind) const;

  struct Stop {
    EngineProcess kind;
    pid_t pid;
    uint64_t bytes;    // the process's own memory when it was stopped
    uint64_t counted;  // what was held against the ceiling: for web
                       // content, all web content together
  };
  struct Look {
    std::vector<Stop> stopped;
    /// The largest figure held against a ceiling after the look (all web
    /// content together, the network process, the GPU process, this
    /// process): how close the next stop is.
    uint64_t nearest = 0;
    /// This process passed the ceiling in this look (told again only after
    /// it was back below).
    bool app_passed = false;
  };
  /// Reads every held process, stops those past the ceiling as above, and
  /// lets go of those that have ended.
  Look look();

 private:
  struct Held {
    os::ProcessHandle process;
    EngineProcess kind;
    std::optional<uint64_t> bytes;  // this look's figure
  };
  /// Stops `held` if its check says it is the engine's; whether it is to be
  /// let go.
  bool stop(Held& held, uint64_t counted, Look& look);

  uint64_t m_ceiling;
  Check m_check;
  std::vector<Held> m_held;
  os::ProcessHandle m_self;
  bool m_app_over = false;
};

}  // namespace lunvor::shell
