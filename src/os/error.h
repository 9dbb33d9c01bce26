#pragma once
// The system's texts for errno values, in the two forms that messages use.

#include <string>

namespace lunvor::os {

/// The system's description of `code`, for example "No such file or directory".
std::string errno_text(int code);

/// errno_text followed by " (os error N)", for example
/// "No such file or directory (os error 2)".
std::string os_error_text(int code);

}  // namespace lunvor::os
