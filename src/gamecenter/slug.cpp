#include "gamecenter/slug.h"

#include "platform/text.h"

namespace lunvor::gamecenter {

std::string slugify(std::string_view text) {
  // Only ASCII letters and digits are kept, so the input can be walked by
  // bytes: every byte of a non-ASCII character (and every invalid byte) is a
  // separator, and a run of them collapses like any other.
  std::string out;
  out.reserve(std::min(text.size(), kMaxSlugLength + 1));
  bool pending_dash = false;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!keep) {
      pending_dash = !out.empty();
      continue;
    }
    if (pending_dash) out += '-';
    pending_dash = false;
    out += static_cast<char>(c);
    if (out.size() > kMaxSlugLength) break;  // what follows cannot survive the cut
  }
  if (out.size() > kMaxSlugLength) out.resize(kMaxSlugLength);
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (out.empty()) return "local-game";
  return out;
}

bool contains_gaming_keyword(std::string_view text) {
  std::string lowered = text::ascii_lower(text);
  for (std::string_view keyword : gaming_keywords) {
    if (lowered.find(keyword) != std::string::npos) return true;
  }
  return false;
}

}  // namespace lunvor::gamecenter
