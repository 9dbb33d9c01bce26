// A stand-in game for the launcher tests. It writes how it was started into
// the file named by LUNVOR_PROBE_OUT, one "key=value" line each: its pid, its
// working directory, every argv entry in order ("arg="), the variables named
// (comma-separated) in LUNVOR_PROBE_ENV ("env:NAME=", "<unset>" when absent),
// where its standard streams lead ("fd0=" to "fd2=") and which other file
// descriptors it holds ("fds="). The file appears complete, by rename.

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string link_target(const std::string& path) {
  char buffer[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
  return n < 0 ? "<none>" : std::string(buffer, static_cast<size_t>(n));
}

std::string other_fds() {
  std::string out;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return "<unknown>";
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    int fd = std::atoi(name.c_str());
    if (fd > 2 && fd != dirfd(dir)) out += name + " ";
  }
  closedir(dir);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* out_path = std::getenv("LUNVOR_PROBE_OUT");
  if (!out_path) return 2;
  std::string text = "pid=" + std::to_string(getpid()) + "\n";
  char cwd[PATH_MAX];
  text += std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "<none>") + "\n";
  for (int i = 0; i < argc; ++i) text += std::string("arg=") + argv[i] + "\n";
  if (const char* names = std::getenv("LUNVOR_PROBE_ENV")) {
    std::string list = names;
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      std::string name = list.substr(start, end - start);
      const char* value = std::getenv(name.c_str());
      text += "env:" + name + "=" + (value ? value : "<unset>") + "\n";
      start = end + 1;
    }
  }
  for (int fd = 0; fd < 3; ++fd)
    text +=
        "fd" + std::to_string(fd) + "=" + link_target("/proc/self/fd/" + std::to_string(fd)) + "\n";
  text += "fds=" + other_fds() + "\n";

  std::string temp = std::string(out_path) + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "w");
  if (!f) return 3;
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return std::rename(temp.c_str(), out_path) == 0 ? 0 : 4;
}
