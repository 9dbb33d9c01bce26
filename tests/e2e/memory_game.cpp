// A game for the memory ceiling test, built as "WebKitWebProcessGame": a
// program the app launches for the user whose name begins like the web
// engine's content program. It touches the memory it is asked for, writes
// "<pid> <resident KiB>" to its report file (whole, by a rename), then waits
// to be ended, for two minutes at most, so that a test that dies leaves no
// large process behind.
//
//   WebKitWebProcessGame <report file> <MiB to touch>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string report = argv[1];
  const unsigned long mib = std::strtoul(argv[2], nullptr, 10);
  constexpr size_t kBlock = 64u << 20;
  std::vector<char*> blocks;
  for (unsigned long done = 0; done < mib; done += kBlock >> 20) {
    char* block = static_cast<char*>(std::malloc(kBlock));
    if (!block) return 1;
    std::memset(block, 1, kBlock);
    blocks.push_back(block);
  }
  unsigned long size = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%lu %lu", &size, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  const std::string partial = report + ".partial";
  if (FILE* out = std::fopen(partial.c_str(), "w")) {
    std::fprintf(out, "%d %lu\n", static_cast<int>(getpid()),
                 resident * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) / 1024);
    std::fclose(out);
    std::rename(partial.c_str(), report.c_str());
  }
  sleep(120);
  return 0;
}
