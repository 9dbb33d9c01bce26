/*
 * Copies up to max_chars decoded characters, re-encoding each; the ellipsis is added only when
 * bytes remain, so a text of exactly max_chars characters gets none.
 */
#include "shell/dialog_text.h"

#include <algorithm>

#include "base/text.h"

namespace lunvor::shell {

std::string bounded_dialog_text(std::string_view text, size_t max_chars) {
  std::string shown;
  shown.reserve(std::min(text.size(), dialog_text_bytes_needed(max_chars)));
  size_t pos = 0;
  for (size_t count = 0; pos < text.size() && count < max_chars; ++count) {
    text::append_utf8(shown, text::decode_utf8(text, pos));  // invalid bytes: U+FFFD
  }
  if (pos < text.size()) shown += "\xe2\x80\xa6";  // "…"
  return shown;
}

}  // namespace lunvor::shell
