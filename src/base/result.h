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

namespace detail {
/// The value of a successful Result (nothing for Result<void>), for LUNVOR_TRY.
template <typename T>
T take_value(std::expected<T, std::string>&& r) {
  return std::move(*r);
}
inline void take_value(std::expected<void, std::string>&&) {}
}  // namespace detail

}  // namespace lunvor

/// Evaluates a Result expression; on error returns that error from the
/// enclosing function, otherwise yields the value (works for Result<void> too).
#define LUNVOR_TRY(expr)                                                                   \
  ({                                                                                       \
    auto lunvor_try_result_ = (expr);                                                      \
    if (!lunvor_try_result_) return ::lunvor::fail(std::move(lunvor_try_result_.error())); \
    ::lunvor::detail::take_value(std::move(lunvor_try_result_));                           \
  })
