#pragma once
// Splitting a command-line text into arguments the way a shell would, but
// without escapes: both quote kinds group, Unicode white space separates.

#include <string>
#include <string_view>
#include <vector>

namespace lunvor::gamecenter {

/// Splits `text` into arguments, walking it character by character. Outside
/// quotes, U+0022 or U+0027 opens a quote of that kind and White_Space ends a
/// non-empty argument; inside, only the same quote character closes it. Quote
/// characters are not copied, a backslash is ordinary, touching quoted and
/// unquoted pieces form one argument, and an unterminated quote runs to the
/// end. Never yields an empty argument; never fails.
std::vector<std::string> split_launch_args(std::string_view text);

}  // namespace lunvor::gamecenter
