#include "shell/gtk/memory_ceiling_gtk.h"

#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "os/child_processes.h"

namespace lunvor::shell::gtk {

namespace {

namespace fs = std::filesystem;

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
std::string find_web_content_program() {
  std::error_code error;
  const fs::path library = fs::canonical(loaded_webkit_library(), error);
  if (error || library.empty()) return {};
  std::string name = library.filename().string();
  name = name.substr(3, name.find(".so") - 3);
  const fs::path libdir = library.parent_path();
  for (const fs::path& dir : {libdir / name, libdir.parent_path() / "libexec" / name}) {
    const fs::path program = fs::canonical(dir / kWebContentProgram, error);
    if (!error && access(program.c_str(), X_OK) == 0) return program.string();
  }
  return {};
}

/// The watch: a thread with a main context of its own, which alone touches
/// the list of processes and its timer. Other threads only ask it to list
/// the processes again.
class MemoryWatch {
 public:
  explicit MemoryWatch(std::string program) : m_program(std::move(program)) {
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_thread = g_thread_try_new("memory-watch", &MemoryWatch::run, this, nullptr);
    if (!m_thread) std::fprintf(stderr, "lunvor: the web content memory watch cannot start\n");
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

  /// Whether `pid` runs the engine's web content program as a child of this
  /// process.
  bool is_web_content(pid_t pid) const {
    return os::executable_of(pid) == m_program && os::parent_of(pid) == getpid();
  }

  void list() {
    m_listing_asked = false;
    std::erase_if(m_processes, [](const os::ProcessHandle& p) { return p.ended(); });
    for (pid_t pid : os::own_children()) {
      if (std::ranges::any_of(m_processes, [&](const auto& p) { return p.pid() == pid; }) ||
          !is_web_content(pid)) {
        continue;
      }
      // Checked again once the handle is open: the id may have gone to
      // another process between the listing and the handle.
      auto handle = os::ProcessHandle::open(pid);
      if (handle.valid() && is_web_content(pid)) m_processes.push_back(std::move(handle));
    }
    look();
  }

  /// Reads the resident sizes, kills a process past the ceiling and sets
  /// when to look again.
  void look() {
    uint64_t largest = 0;
    std::erase_if(m_processes, [&](const os::ProcessHandle& process) {
      const auto resident_or_none = process.resident_bytes();
      if (!resident_or_none) return process.ended();
      const uint64_t resident = *resident_or_none;
      if (resident < kCeiling) {
        largest = std::max(largest, resident);
        return false;
      }
      // Checked again just before the kill, which goes through the handle
      // and so can reach no other process.
      if (is_web_content(process.pid()) && process.signal(SIGKILL)) {
        std::fprintf(stderr,
                     "lunvor: web content process %d stopped at %llu MiB resident (ceiling %u "
                     "MiB)\n",
                     static_cast<int>(process.pid()),
                     static_cast<unsigned long long>(resident / kMiB), kWebResidentCeilingMiB);
      }
      return true;
    });
    set_timer(m_processes.empty()       ? Timer::None
              : largest >= kCeiling / 2 ? Timer::Close
              : largest >= kCeiling / 4 ? Timer::Near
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

  const std::string m_program;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  GThread* m_thread = nullptr;
  std::atomic<bool> m_listing_asked{false};
  // The watch thread's alone.
  std::vector<os::ProcessHandle> m_processes;
  GSource* m_timer = nullptr;
  Timer m_timer_kind = Timer::None;
};

/// What the view's signals reach: the watch and the web context whose
/// process starts it follows.
struct ViewWatch {
  MemoryWatch watch;
  WebKitWebContext* context;
  guint idle = 0;

  ViewWatch(std::string program, WebKitWebContext* web_context)
      : watch(std::move(program)), context(WEBKIT_WEB_CONTEXT(g_object_ref(web_context))) {}
  ~ViewWatch() {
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

const std::string& web_content_program() {
  static const std::string program = find_web_content_program();
  return program;
}

void watch_web_content_memory(WebKitWebView* view, MemoryWatchEvents /*events*/) {
  if (web_content_program().empty()) {
    std::fprintf(stderr,
                 "lunvor: the web engine's %s was not found; only the engine's own memory "
                 "limit guards web content\n",
                 kWebContentProgram);
    return;
  }
  auto* view_watch = new ViewWatch(web_content_program(), webkit_web_view_get_context(view));
  // The view owns the watch; its signal handlers go before its data does.
  g_object_set_data_full(G_OBJECT(view), kWatchKey, view_watch,
                         [](gpointer data) { delete static_cast<ViewWatch*>(data); });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), view_watch);
  g_signal_connect(view_watch->context, "initialize-web-extensions",
                   G_CALLBACK(on_web_process_prepared), view_watch);
  view_watch->watch.request_listing();
}

}  // namespace lunvor::shell::gtk
