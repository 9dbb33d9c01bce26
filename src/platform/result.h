#pragma once
// Value-or-error results used across the program: every fallible operation
// returns either its value or a human-readable message.

#include <expected>
#include <string>
#include <utility>

namespace lunvor {

template <typename T>
using Result = std::expected<T, std::string>;

/// Makes the error side of a Result from a message.
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace lunvor

/// Evaluates a Result expression; on error returns that error from the
/// enclosing function, otherwise yields the value.
#define LUNVOR_TRY(expr)                                              \
  ({                                                                  \
    auto lunvor_try_result_ = (expr);                                 \
    if (!lunvor_try_result_) return ::lunvor::fail(std::move(lunvor_try_result_.error())); \
    std::move(*lunvor_try_result_);                                   \
  })
