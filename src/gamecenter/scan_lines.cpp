#include "gamecenter/scan_lines.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lunvor::gamecenter {

size_t QuotedPairCursor::next_mark() const {
  const char* s = m_text.data();
  const size_t n = m_text.size();
  size_t i = m_pos;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i line_feed = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, line_feed)));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < n && s[i] != '"' && s[i] != '\n') ++i;
  return i;
}

bool QuotedPairCursor::next(std::string_view& key, std::string_view& value) {
  const size_t n = m_text.size();
  while (m_pos < n) {
    // One line: the first four quotation marks and where the line ends. A
    // carriage return before the line feed needs no cutting off: it can only
    // end a value that runs to the end of the line, and trimming drops it.
    size_t quotes[4];
    int count = 0;
    size_t end;
    while (true) {
      size_t at = next_mark();
      if (at == n) {
        end = n;
        m_pos = n;
        break;
      }
      m_pos = at + 1;
      if (m_text[at] == '\n') {
        end = at;
        break;
      }
      if (count < 4) quotes[count++] = at;
    }
    if (count < 3) continue;
    key = trim_text(m_text.substr(quotes[0] + 1, quotes[1] - quotes[0] - 1));
    size_t value_end = count == 4 ? quotes[3] : end;
    value = trim_text(m_text.substr(quotes[2] + 1, value_end - quotes[2] - 1));
    return true;
  }
  return false;
}

}  // namespace lunvor::gamecenter
