// A standalone loopback test server for trying pages by hand:
//   lunvor_test_server [dir]
// serves every file of `dir` (default: the current directory) at its relative
// path, "/" as index.html, records results, and prints its origin.

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "test_server.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path root = argc > 1 ? fs::path(argv[1]) : fs::current_path();
  lunvor::testing::TestServer server;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream body;
    body << in.rdbuf();
    std::string path = "/" + fs::relative(entry.path(), root).generic_string();
    std::string ext = entry.path().extension().string();
    std::string type = ext == ".html"  ? "text/html; charset=utf-8"
                       : ext == ".js"  ? "text/javascript"
                       : ext == ".css" ? "text/css"
                                       : "application/octet-stream";
    server.add_page(path, body.str(), type);
    if (path == "/index.html") server.add_page("/", body.str(), type);
  }
  std::cout << server.origin() << std::endl;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int signal_number = 0;
  sigwait(&set, &signal_number);
  for (const auto& request : server.requests()) {
    std::cout << request.method << " " << request.path << "\n";
  }
  return 0;
}
