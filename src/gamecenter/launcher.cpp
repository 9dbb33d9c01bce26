#include "gamecenter/launcher.h"

#include <sys/stat.h>

#include <optional>
#include <utility>
#include <vector>

#include "base/text.h"
#include "gamecenter/launch_args.h"
#include "gamecenter/launch_payload.h"
#include "os/spawn.h"

namespace lunvor::gamecenter {
namespace {

constexpr std::string_view kMacosAppStore = "macos_app";
constexpr std::string_view kInsideBundle = ".app/Contents/";

enum class Route { Uri, Bundle, Executable };

/// The payload's texts as the routes use them: executable, URI and working
/// directory trimmed, the extra arguments split.
struct Request {
  std::string executable;
  std::string uri;
  std::string working_dir;
  std::vector<std::string> extra_args;
  std::map<std::string, std::string> env_vars;
  std::string store;
};

bool stat_ok(const std::string& path, struct stat& st) {
  // A path holding a NUL names nothing; c_str() would silently cut it.
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat_ok(path, st) && S_ISDIR(st.st_mode);
}

bool metadata_readable(const std::string& path) {
  struct stat st;
  return !path.empty() && stat_ok(path, st);
}

/// The path without its last component: "/a/b" gives "/a", "/b" gives "/",
/// "b" gives the empty text, "/" gives none. Trailing slashes are ignored.
std::optional<std::string> parent_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  std::string_view parent = path.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  return parent.empty() ? std::string("/") : std::string(parent);
}

/// Which route a request takes, given that at least one of executable and URI
/// is non-empty. The store "macos_app" (exactly) always prefers the
/// executable; other stores prefer the URI unless the executable is a bundle.
Result<Route> choose_route(const Request& r) {
  bool prefer_executable = !r.executable.empty() && (r.store == kMacosAppStore || r.uri.empty() ||
                                                     text::ascii_iends_with(r.executable, ".app"));
  if (!prefer_executable) {
    if (!r.uri.empty()) return Route::Uri;
    return fail("No valid executable_path or launch_uri provided");
  }
  if (text::ascii_iends_with(r.executable, ".app")) return Route::Bundle;
  if (r.executable.find(kInsideBundle) != std::string::npos) return Route::Bundle;
  if (!r.uri.empty() && is_directory(r.executable)) return Route::Uri;
  return Route::Executable;
}

std::string answer(std::string method, std::string target, pid_t pid) {
  return write_launch_result(LaunchResult{
      .method = std::move(method), .target = std::move(target), .pid = static_cast<uint32_t>(pid)});
}

Result<std::string> open_bundle(const Request& r, const SystemOpeners& openers) {
  // A path inside a bundle opens the bundle itself: cut after the ".app" of
  // the first "/Contents/" that follows one.
  std::string bundle = r.executable;
  if (size_t at = bundle.find(kInsideBundle); at != std::string::npos) bundle.resize(at + 4);

  std::vector<std::string> args = {"-a", bundle};
  if (!r.extra_args.empty()) {
    args.push_back("--args");
    args.insert(args.end(), r.extra_args.begin(), r.extra_args.end());
  }
  auto pid =
      os::spawn_detached(openers.bundle, args, {.env = r.env_vars, .working_dir = std::nullopt});
  if (!pid) return fail("Failed to open macOS app bundle: " + pid.error());
  return answer("macos_open_app", std::move(bundle), *pid);
}

Result<std::string> run_executable(const Request& r) {
  std::vector<std::string> args = split_launch_args(r.executable);
  if (args.empty()) return fail("Executable path is empty");
  std::string program = std::move(args.front());
  args.erase(args.begin());
  args.insert(args.end(), r.extra_args.begin(), r.extra_args.end());

  os::SpawnOptions options{.env = r.env_vars, .working_dir = std::nullopt};
  if (!r.working_dir.empty()) {
    options.working_dir = r.working_dir;
  } else if (auto parent = parent_path(program); parent && metadata_readable(*parent)) {
    // Games often find their data next to their program.
    options.working_dir = *parent;
  }
  auto pid = os::spawn_detached(program, args, options);
  if (!pid) return fail("Failed to launch executable '" + program + "': " + pid.error());
  return answer("executable", std::move(program), *pid);
}

bool has_control_character(std::string_view uri) {
  size_t pos = 0;
  while (pos < uri.size()) {
    char32_t c = text::decode_utf8(uri, pos);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

Result<std::string> open_uri(const Request& r, const SystemOpeners& openers) {
  bool known = false;
  for (std::string_view prefix : LAUNCH_URI_PREFIXES)
    known = known || text::ascii_istarts_with(r.uri, prefix);
  if (!known) return fail("Unsupported URI scheme: " + r.uri);
  if (has_control_character(r.uri)) return fail("Invalid control characters in URI");

  auto pid = os::spawn_detached(openers.uri, {r.uri});
  if (!pid) return fail("Failed to open URI: " + pid.error());
  return answer("uri_protocol", r.uri, *pid);
}

}  // namespace

SystemOpeners default_openers() {
#ifdef __APPLE__
  return {.uri = "/usr/bin/open", .bundle = "/usr/bin/open"};
#else
  return {.uri = "xdg-open", .bundle = "/usr/bin/open"};
#endif
}

Result<std::string> launch_local_game(std::string payload_json) {
  return launch_local_game(std::move(payload_json), default_openers());
}

Result<std::string> launch_local_game(std::string payload_json, const SystemOpeners& openers) {
  auto payload = read_launch_payload(payload_json);
  if (!payload) return fail("Invalid launch payload: " + payload.error());

  Request r{.executable = std::string(text::trim(payload->executable_path)),
            .uri = std::string(text::trim(payload->launch_uri)),
            .working_dir = std::string(text::trim(payload->working_dir)),
            .extra_args = split_launch_args(payload->launch_args),
            .env_vars = std::move(payload->env_vars),
            .store = std::move(payload->store)};

  switch (LUNVOR_TRY(choose_route(r))) {
    case Route::Uri:
      return open_uri(r, openers);
    case Route::Bundle:
      return open_bundle(r, openers);
    case Route::Executable:
      return run_executable(r);
  }
  std::unreachable();
}

}  // namespace lunvor::gamecenter
