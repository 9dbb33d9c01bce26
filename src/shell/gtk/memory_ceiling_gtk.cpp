#include "shell/gtk/memory_ceiling_gtk.h"

#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "os/child_processes.h"
#include "shell/memory_ceiling.h"

namespace lunvor::shell::gtk {

namespace {

namespace fs = std::filesystem;
using shell::EngineMemoryCeiling;
using shell::EngineProcess;
using shell::Identity;

/// Memory use at which a web content process starts to release caches, and
/// at which it releases them at once, as fractions of the limit. Above the
/// engine's defaults (a third and a half), so that a large page of the
/// server's own application keeps its caches; the kill point is the limit.
constexpr double kConservativeFraction = 0.5;
constexpr double kStrictFraction = 0.75;
constexpr double kKillFraction = 1.0;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kCeiling = kWebResidentCeilingMiB * kMiB;
constexpr const char* kWatchKey = "lunvor-memory-watch";
constexpr const char* kWebContentProgram = "WebKitWebProcess";

/// The file of the loaded WebKit library ("libwebkit2gtk-4.1.so.0" and its
/// directory), found among the objects this process has loaded.
fs::path loaded_webkit_library() {
  fs::path found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (!info->dlpi_name) return 0;
        const std::string_view name = info->dlpi_name;
        const std::string_view file = name.substr(name.rfind('/') + 1);
        if (!file.starts_with("libwebkit2gtk-") || file.find(".so") == std::string_view::npos) {
          return 0;
        }
        *static_cast<fs::path*>(data) = fs::path(name);
        return 1;
      },
      &found);
  return found;
}

/// The engine starts its helper programs from its own program directory,
/// named like its library without "lib" and ".so...": beside the library
/// (<libdir>/webkit2gtk-4.1) or, on some systems, in <prefix>/libexec.
fs::path find_engine_program_dir() {
  std::error_code error;
  const fs::path library = fs::canonical(loaded_webkit_library(), error);
  if (error || library.empty()) return {};
  std::string name = library.filename().string();
  name = name.substr(3, name.find(".so") - 3);
  const fs::path libdir = library.parent_path();
  for (const fs::path& dir : {libdir / name, libdir.parent_path() / "libexec" / name}) {
    const fs::path program = fs::canonical(dir / kWebContentProgram, error);
    if (!error && access(program.c_str(), X_OK) == 0) return dir;
  }
  return {};
}

/// The engine's program of `name` in `dir`, with every link resolved; empty
/// when there is none (an engine built without a GPU process, say).
std::string engine_program(const fs::path& dir, const char* name) {
  std::error_code error;
  if (dir.empty()) return {};
  const fs::path program = fs::canonical(dir / name, error);
  if (error || access(program.c_str(), X_OK) != 0) return {};
  return program.string();
}

/// The engine's program files, one for each kind of process it starts.
struct EnginePrograms {
  std::string web_content, network, gpu;

  /// The kind of process that runs `program`, nothing for any other.
  std::optional<EngineProcess> kind_of(const std::string& program) const {
    if (program.empty()) return std::nullopt;
    if (program == web_content) return EngineProcess::WebContent;
    if (program == network) return EngineProcess::Network;
    if (program == gpu) return EngineProcess::Gpu;
    return std::nullopt;
  }
  const std::string& of(EngineProcess kind) const {
    return kind == EngineProcess::WebContent ? web_content
           : kind == EngineProcess::Network  ? network
                                             : gpu;
  }
};

const EnginePrograms& engine_programs() {
  static const EnginePrograms programs = [] {
    const fs::path dir = find_engine_program_dir();
    return EnginePrograms{engine_program(dir, kWebContentProgram),
                          engine_program(dir, "WebKitNetworkProcess"),
                          engine_program(dir, "WebKitGPUProcess")};
  }();
  return programs;
}

const char* process_name(EngineProcess kind) {
  return kind == EngineProcess::WebContent ? "web content"
         : kind == EngineProcess::Network  ? "network"
                                           : "GPU";
}

/// Whether `pid` still runs the engine's program for `kind` as a child of
/// this process; Unknown when /proc cannot tell (a read failing, or the
/// process just ending, which the next look sees).
Identity identify(pid_t pid, EngineProcess kind) {
  const std::string program = os::executable_of(pid);
  const auto parent = os::parent_of(pid);
  if (program.empty() || !parent) return Identity::Unknown;
  return program == engine_programs().of(kind) && *parent == getpid() ? Identity::Engine
                                                                      : Identity::Other;
}

/// What the watch thread tells the window: it posts to the main loop, and
/// the window's side lives there, so an event posted before the view went
/// is dropped there once the view is gone.
struct Teller {
  MemoryWatchEvents events;
  bool gone = false;  // main thread only

  /// From the watch thread: runs `tell` on the main thread unless the view
  /// has gone by then.
  static void post(const std::shared_ptr<Teller>& teller,
                   std::function<void(const MemoryWatchEvents&)> tell) {
    struct Post {
      std::shared_ptr<Teller> teller;
      std::function<void(const MemoryWatchEvents&)> tell;
    };
    // An idle source of the default context always runs from the main
    // loop, never in the calling thread (as g_main_context_invoke may).
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          const auto* post = static_cast<Post*>(data);
          if (!post->teller->gone) post->tell(post->teller->events);
          return G_SOURCE_REMOVE;
        },
        new Post{teller, std::move(tell)}, [](gpointer data) { delete static_cast<Post*>(data); });
  }
};

/// Whether this system lets the watch run: pid file descriptors, and the
/// kernel's lists of each thread's children. Said once on stderr when not.
bool watch_can_run() {
  static const bool can = [] {
    const auto self = os::ProcessHandle::open(getpid());
    const bool children = access("/proc/thread-self/children", R_OK) == 0;
    if (!self.valid() || !children) {
      std::fprintf(stderr,
                   "lunvor: the memory watch of the web engine's processes cannot run here "
                   "(%s); only the engine's own memory limit guards web content\n",
                   !self.valid() ? "no pid file descriptors" : "no /proc/*/task/*/children");
    }
    return self.valid() && children;
  }();
  return can;
}

/// The watch: a thread with a main context of its own, which alone touches
/// the list of processes and its timer. Other threads only ask it to list
/// the processes again.
class MemoryWatch {
 public:
  explicit MemoryWatch(std::shared_ptr<Teller> teller)
      : m_teller(std::move(teller)), m_ceiling(kCeiling, identify) {
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_thread = g_thread_try_new("memory-watch", &MemoryWatch::run, this, nullptr);
    if (!m_thread) std::fprintf(stderr, "lunvor: the web engine's memory watch cannot start\n");
  }

  ~MemoryWatch() {
    if (m_thread) {
      // Quit from inside the loop: a quit before the loop runs would be lost.
      run_on_watch_thread(
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          m_loop);
      g_thread_join(m_thread);
    }
    if (m_timer) {
      g_source_destroy(m_timer);
      g_source_unref(m_timer);
    }
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
  }

  MemoryWatch(const MemoryWatch&) = delete;
  MemoryWatch& operator=(const MemoryWatch&) = delete;

  /// Has the watch thread read this process's children again, once however
  /// often it is asked before it gets to it. Any thread.
  void request_listing() {
    if (!m_thread || m_listing_asked.exchange(true)) return;
    run_on_watch_thread(
        [](gpointer data) -> gboolean {
          static_cast<MemoryWatch*>(data)->list();
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  /// Runs `function` from the watch thread's loop. Unlike
  /// g_main_context_invoke, which runs it at once in the calling thread when
  /// that thread can take the context (as before the loop has started), this
  /// always waits for the loop.
  void run_on_watch_thread(GSourceFunc function, gpointer data) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, function, data, nullptr);
    g_source_attach(source, m_context);
    g_source_unref(source);
  }

  static gpointer run(gpointer data) {
    auto* self = static_cast<MemoryWatch*>(data);
    g_main_context_push_thread_default(self->m_context);
    g_main_loop_run(self->m_loop);
    g_main_context_pop_thread_default(self->m_context);
    return nullptr;
  }

  /// Reads this process's children and holds the engine's processes among
  /// them that are not held yet.
  void list() {
    m_listing_asked = false;
    m_listed_at = g_get_monotonic_time();
    for (pid_t pid : os::own_children()) {
      if (m_ceiling.holds(pid)) continue;
      const auto kind = engine_programs().kind_of(os::executable_of(pid));
      if (!kind || identify(pid, *kind) != Identity::Engine) continue;
      // Checked again once the handle is open: the id may have gone to
      // another process between the listing and the handle.
      auto handle = os::ProcessHandle::open(pid);
      if (handle.valid() && identify(pid, *kind) == Identity::Engine) {
        m_ceiling.add(std::move(handle), *kind);
      }
    }
    look();
  }

  /// Reads the memory figures, stops what passed the ceiling, tells the
  /// window, and sets when to look again.
  void look() {
    // The engine starts a network process again, without a load, after
    // the one it had ended: while none is held, its children are listed
    // again now and then.
    if (!m_ceiling.holds(EngineProcess::Network) && !engine_programs().network.empty() &&
        g_get_monotonic_time() - m_listed_at >= kRelistWithoutNetworkProcess) {
      list();
      return;
    }
    const auto look = m_ceiling.look();
    for (const auto& stop : look.stopped) {
      std::fprintf(stderr,
                   "lunvor: %s process %d stopped at %llu MiB resident and swapped (%llu MiB "
                   "counted, ceiling %u MiB)\n",
                   process_name(stop.kind), static_cast<int>(stop.pid),
                   static_cast<unsigned long long>(stop.bytes / kMiB),
                   static_cast<unsigned long long>(stop.counted / kMiB), kWebResidentCeilingMiB);
      const StoppedProcess kind = stop.kind == EngineProcess::WebContent
                                      ? StoppedProcess::WebContent
                                  : stop.kind == EngineProcess::Network ? StoppedProcess::Network
                                                                        : StoppedProcess::Gpu;
      Teller::post(m_teller, [kind](const MemoryWatchEvents& events) {
        if (events.stopped) events.stopped(kind);
      });
    }
    if (look.app_passed) {
      std::fprintf(stderr, "lunvor: this process holds more than its ceiling of %u MiB\n",
                   kWebResidentCeilingMiB);
      Teller::post(m_teller, [](const MemoryWatchEvents& events) {
        if (events.app_over_ceiling) events.app_over_ceiling();
      });
    }
    set_timer(look.nearest >= kCeiling / 2   ? Timer::Close
              : look.nearest >= kCeiling / 4 ? Timer::Near
                                             : Timer::Rest);
  }

  enum class Timer { None, Rest, Near, Close };

  void set_timer(Timer kind) {
    if (kind == m_timer_kind) return;
    if (m_timer) {
      g_source_destroy(m_timer);
      g_source_unref(m_timer);
      m_timer = nullptr;
    }
    m_timer_kind = kind;
    if (kind == Timer::None) return;
    m_timer = kind == Timer::Rest ? g_timeout_source_new_seconds(kWatchIntervalSeconds)
              : kind == Timer::Near
                  ? g_timeout_source_new_seconds(kNearWatchIntervalSeconds)
                  : g_timeout_source_new(static_cast<guint>(kCloseWatchInterval.count()));
    g_source_set_callback(
        m_timer,
        [](gpointer data) -> gboolean {
          static_cast<MemoryWatch*>(data)->look();
          return G_SOURCE_CONTINUE;  // a timer replaced meanwhile is destroyed already
        },
        this, nullptr);
    g_source_attach(m_timer, m_context);
  }

  /// While no network process is held, how often (microseconds) the
  /// children are listed again.
  static constexpr gint64 kRelistWithoutNetworkProcess = 10 * G_USEC_PER_SEC;

  const std::shared_ptr<Teller> m_teller;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  GThread* m_thread = nullptr;
  std::atomic<bool> m_listing_asked{false};
  // The watch thread's alone.
  EngineMemoryCeiling m_ceiling;
  gint64 m_listed_at = 0;
  GSource* m_timer = nullptr;
  Timer m_timer_kind = Timer::None;
};

/// What the view's signals reach: the watch and the web context whose
/// process starts it follows.
struct ViewWatch {
  std::shared_ptr<Teller> teller;
  MemoryWatch watch;
  WebKitWebContext* context;
  guint idle = 0;

  ViewWatch(MemoryWatchEvents events, WebKitWebContext* web_context)
      : teller(std::make_shared<Teller>(Teller{std::move(events)})),
        watch(teller),
        context(WEBKIT_WEB_CONTEXT(g_object_ref(web_context))) {}
  ~ViewWatch() {
    teller->gone = true;
    g_signal_handlers_disconnect_by_data(context, this);
    if (idle) g_source_remove(idle);
    g_object_unref(context);
  }
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A load starts in the process that serves it, which may be a new one.
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED)
    static_cast<ViewWatch*>(data)->watch.request_listing();
}

void on_web_process_prepared(WebKitWebContext*, gpointer data) {
  // Told as the engine prepares a new process, which it may not have
  // started yet: listed once the main loop has finished what it is doing.
  auto* view_watch = static_cast<ViewWatch*>(data);
  if (view_watch->idle) return;
  view_watch->idle = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* view_watch = static_cast<ViewWatch*>(data);
        view_watch->idle = 0;
        view_watch->watch.request_listing();
        return G_SOURCE_REMOVE;
      },
      view_watch);
}

}  // namespace

WebKitMemoryPressureSettings* web_content_memory_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, kWebMemoryLimitMiB);
  // The engine keeps conservative < strict < kill, so they are raised from
  // the top down.
  webkit_memory_pressure_settings_set_kill_threshold(settings, kKillFraction);
  webkit_memory_pressure_settings_set_strict_threshold(settings, kStrictFraction);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, kConservativeFraction);
  webkit_memory_pressure_settings_set_poll_interval(settings, kWebMemoryPollSeconds);
  return settings;
}

const std::string& web_content_program() { return engine_programs().web_content; }

void watch_web_content_memory(WebKitWebView* view, MemoryWatchEvents events) {
  if (web_content_program().empty()) {
    std::fprintf(stderr,
                 "lunvor: the web engine's %s was not found; only the engine's own memory "
                 "limit guards web content\n",
                 kWebContentProgram);
    return;
  }
  if (!watch_can_run()) return;
  auto* view_watch = new ViewWatch(std::move(events), webkit_web_view_get_context(view));
  // The view owns the watch; its signal handlers go before its data does.
  g_object_set_data_full(G_OBJECT(view), kWatchKey, view_watch,
                         [](gpointer data) { delete static_cast<ViewWatch*>(data); });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), view_watch);
  g_signal_connect(view_watch->context, "initialize-web-extensions",
                   G_CALLBACK(on_web_process_prepared), view_watch);
  view_watch->watch.request_listing();
}

}  // namespace lunvor::shell::gtk
