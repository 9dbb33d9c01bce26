#include "shell/gtk/memory_ceiling_gtk.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace lunvor::shell::gtk {

namespace {

/// Memory use at which a web content process starts to release caches, and
/// at which it releases them at once, as fractions of the limit. Above the
/// engine's defaults (a third and a half), so that a large page of the
/// server's own application keeps its caches; the kill point is the limit.
constexpr double kConservativeFraction = 0.5;
constexpr double kStrictFraction = 0.75;
constexpr double kKillFraction = 1.0;

/// Ticks of the watch between two readings of the process list when no load
/// asked for one.
constexpr int kTicksPerListing = 20;

constexpr const char* kWatchKey = "lunvor-memory-watch";

/// The whole (small) text of a /proc file, empty when it cannot be read.
std::string read_small(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "re")) {
    char buffer[1024];
    size_t got = std::fread(buffer, 1, sizeof buffer, file);
    text.assign(buffer, got);
    std::fclose(file);
  }
  return text;
}

/// Whether `pid` is a live web content process that this process started.
bool is_own_web_process(pid_t pid) {
  const std::string stat = read_small("/proc/" + std::to_string(pid) + "/stat");
  // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
  const size_t close = stat.rfind(')');
  char state = 0;
  int parent = 0;
  if (close == std::string::npos ||
      std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != getpid() ||
      state == 'Z') {
    return false;
  }
  std::string program = read_small("/proc/" + std::to_string(pid) + "/cmdline");
  program = program.substr(0, program.find('\0'));
  return program.substr(program.rfind('/') + 1).starts_with("WebKitWebProcess");
}

std::vector<pid_t> own_web_processes() {
  std::vector<pid_t> found;
  GDir* proc = g_dir_open("/proc", 0, nullptr);
  if (!proc) return found;
  while (const char* name = g_dir_read_name(proc)) {
    if (name[0] < '1' || name[0] > '9') continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name));
    if (is_own_web_process(pid)) found.push_back(pid);
  }
  g_dir_close(proc);
  return found;
}

/// Resident size in MiB, 0 when the process is gone.
unsigned long resident_mib(pid_t pid) {
  const std::string statm = read_small("/proc/" + std::to_string(pid) + "/statm");
  unsigned long size = 0, resident = 0;
  if (std::sscanf(statm.c_str(), "%lu %lu", &size, &resident) != 2) return 0;
  return resident * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

struct MemoryWatch {
  std::vector<pid_t> processes;
  int ticks_to_listing = 0;
  guint source = 0;

  gboolean tick() {
    if (ticks_to_listing-- <= 0) {
      processes = own_web_processes();
      ticks_to_listing = kTicksPerListing;
    }
    for (pid_t pid : processes) {
      // Checked again just before the kill: the id must still name our child.
      if (resident_mib(pid) >= kWebResidentCeilingMiB && is_own_web_process(pid)) {
        kill(pid, SIGKILL);
        ticks_to_listing = 0;
      }
    }
    return G_SOURCE_CONTINUE;
  }
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED)
    static_cast<MemoryWatch*>(data)->ticks_to_listing = 0;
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

void watch_web_content_memory(WebKitWebView* view) {
  auto* watch = new MemoryWatch();
  watch->source = g_timeout_add(
      static_cast<guint>(kWatchInterval.count()),
      [](gpointer data) { return static_cast<MemoryWatch*>(data)->tick(); }, watch);
  // The view owns the watch; its signal handlers go before its data does.
  g_object_set_data_full(G_OBJECT(view), kWatchKey, watch, [](gpointer data) {
    auto* watch = static_cast<MemoryWatch*>(data);
    g_source_remove(watch->source);
    delete watch;
  });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), watch);
}

}  // namespace lunvor::shell::gtk
