#include "gamecenter/launch_args.h"

#include "base/text.h"

namespace lunvor::gamecenter {

std::vector<std::string> split_launch_args(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  char32_t quote = 0;  // the open quote character, 0 outside quotes
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    char32_t c = text::decode_utf8(text, pos);
    // Copy the original bytes, so a byte sequence that is not UTF-8 passes
    // through unchanged rather than as U+FFFD.
    std::string_view bytes = text.substr(start, pos - start);
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        current += bytes;
      }
    } else if (c == U'"' || c == U'\'') {
      quote = c;
    } else if (text::is_white_space(c)) {
      if (!current.empty()) {
        args.push_back(std::move(current));
        current.clear();
      }
    } else {
      current += bytes;
    }
  }
  if (!current.empty()) args.push_back(std::move(current));
  return args;
}

}  // namespace lunvor::gamecenter
