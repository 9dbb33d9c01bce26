#include "gamecenter/slug.h"

#include "base/text.h"

namespace lunvor::gamecenter {

std::string slugify(std::string_view text) {
  // Only ASCII letters and digits are kept, so the input can be walked by
  // bytes: every byte of a non-ASCII character (and every invalid byte) is a
  // separator, and a run of them collapses like any other. The slug is built
  // in a buffer of the longest length and copied out once.
  char slug[kMaxSlugLength];
  size_t length = 0;
  bool pending_dash = false;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!keep) {
      pending_dash = length != 0;
      continue;
    }
    if (pending_dash) {
      if (length == kMaxSlugLength) break;  // what follows cannot survive the cut
      slug[length++] = '-';
      pending_dash = false;
    }
    if (length == kMaxSlugLength) break;
    slug[length++] = static_cast<char>(c);
  }
  while (length != 0 && slug[length - 1] == '-') --length;
  if (length == 0) return "local-game";
  return std::string(slug, length);
}

bool contains_gaming_keyword(std::string_view text) {
  std::string lowered = text::ascii_lower(text);
  for (std::string_view keyword : gaming_keywords) {
    if (lowered.find(keyword) != std::string::npos) return true;
  }
  return false;
}

}  // namespace lunvor::gamecenter
