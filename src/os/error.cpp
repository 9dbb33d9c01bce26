#include "os/error.h"

#include <cstring>
#include <type_traits>

namespace lunvor::os {

std::string errno_text(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text (maybe not in buffer); the XSI one
  // fills buffer and returns an int.
  auto r = strerror_r(code, buffer, sizeof buffer);
  if constexpr (std::is_same_v<decltype(r), char*>) {
    return r;
  } else {
    return r == 0 ? buffer : "Unknown error";
  }
}

std::string os_error_text(int code) {
  return errno_text(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace lunvor::os
