#include "gamecenter/scan_lines.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lunvor::gamecenter {

QuotedPairCursor::QuotedPairCursor(std::string_view text) : m_text(text) {
  m_done = text.empty();
  if (!m_done) load_block();
}

void QuotedPairCursor::load_block() {
  const char* s = m_text.data() + m_base;
  const size_t length = std::min<size_t>(64, m_text.size() - m_base);
  m_quotes = 0;
  m_feeds = 0;
#if defined(__SSE2__)
  if (length == 64) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i line_feed = _mm_set1_epi8('\n');
    for (int k = 0; k < 4; ++k) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
      auto quotes = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
      auto feeds = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, line_feed)));
      m_quotes |= uint64_t{quotes} << (16 * k);
      m_feeds |= uint64_t{feeds} << (16 * k);
    }
    return;
  }
#endif
  for (size_t k = 0; k < length; ++k) {
    if (s[k] == '"') m_quotes |= uint64_t{1} << k;
    if (s[k] == '\n') m_feeds |= uint64_t{1} << k;
  }
}

bool QuotedPairCursor::next(std::string_view& key, std::string_view& value) {
  const size_t n = m_text.size();
  while (!m_done) {
    // One line: the first four quotation marks and where the line ends. A
    // carriage return before the line feed needs no cutting off: it can only
    // end a value that runs to the end of the line, and trimming drops it.
    size_t quotes[4];
    int count = 0;
    size_t end = n;
    while (true) {
      uint64_t marks = m_quotes | m_feeds;
      if (marks == 0) {
        m_base += 64;
        if (m_base >= n) {
          m_done = true;  // the last line ends with the text
          break;
        }
        load_block();
        continue;
      }
      uint64_t bit = marks & (~marks + 1);
      size_t at = m_base + static_cast<size_t>(__builtin_ctzll(marks));
      m_quotes &= ~bit;
      if (m_feeds & bit) {
        m_feeds &= ~bit;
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
