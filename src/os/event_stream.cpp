#include "os/event_stream.h"

#include <limits>
#include <utility>

#include "base/text.h"

namespace lunvor::os {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Buffers that grew beyond this are released after use, so one huge line does
// not pin its memory for the rest of the stream.
constexpr size_t kKeepCapacity = 64 * 1024;

void release_if_large(std::string& s) {
  if (s.capacity() > kKeepCapacity) std::string().swap(s);
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

size_t incomplete_utf8_tail(std::string_view bytes) {
  // Walk back over at most three continuation bytes to the lead byte.
  const size_t n = bytes.size();
  for (size_t k = 1; k <= 3 && k <= n; ++k) {
    const auto lead = static_cast<unsigned char>(bytes[n - k]);
    if (is_continuation(lead)) continue;
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 3;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 4;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      return 0;  // ASCII or a byte that never starts a character
    }
    if (k >= need) return 0;  // the character is complete (or over-long: decode now)
    if (k >= 2) {
      const auto second = static_cast<unsigned char>(bytes[n - k + 1]);
      if (second < lo || second > hi) return 0;  // already invalid
    }
    return k;
  }
  return 0;
}

EventStreamParser::EventStreamParser(EventSink sink) : m_sink(std::move(sink)) {}

void EventStreamParser::feed(std::string_view bytes) {
  // Join a character left unfinished by the previous chunk with this one.
  // Only a chunk that follows such a split is copied, once.
  std::string joined;
  std::string_view input = bytes;
  if (!m_partial_char.empty()) {
    joined = std::move(m_partial_char);
    joined.append(bytes);
    input = joined;
  }
  const size_t tail = incomplete_utf8_tail(input);
  m_partial_char.assign(input.substr(input.size() - tail));
  std::string_view complete = input.substr(0, input.size() - tail);
  if (complete.empty()) return;

  std::string repaired;
  if (!text::is_valid_utf8(complete)) {
    repaired = text::to_utf8_lossy(complete);
    complete = repaired;
  }
  if (!m_started) {
    m_started = true;
    if (complete.starts_with(kByteOrderMark)) complete.remove_prefix(kByteOrderMark.size());
  }
  feed_text(complete);
}

void EventStreamParser::feed_text(std::string_view text) {
  size_t pos = 0;
  if (m_after_cr) {
    m_after_cr = false;
    if (!text.empty() && text.front() == '\n') pos = 1;  // the LF of a split CRLF
  }
  while (pos < text.size()) {
    const size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      append_to_line(text.substr(pos));
      return;
    }
    const std::string_view piece = text.substr(pos, end - pos);
    if (m_skipping_line) {
      // The end of an overlong line: it was dropped, nothing of it is kept.
      m_skipping_line = false;
    } else if (m_line.empty()) {
      if (piece.size() <= kMaxLineBytes) {
        process_line(piece);
      } else {
        drop_event();
      }
    } else {
      append_to_line(piece);
      if (!m_skipping_line) process_line(m_line);
      m_skipping_line = false;
      m_line.clear();
      release_if_large(m_line);
    }
    pos = end + 1;
    if (text[end] == '\r') {
      if (pos < text.size()) {
        if (text[pos] == '\n') ++pos;
      } else {
        m_after_cr = true;
      }
    }
  }
}

void EventStreamParser::append_to_line(std::string_view piece) {
  if (m_skipping_line) return;
  if (m_line.size() + piece.size() > kMaxLineBytes) {
    // The event that holds an overlong line is dropped with it, so that no
    // event is handed out with a part of its data missing.
    m_skipping_line = true;
    m_line.clear();
    release_if_large(m_line);
    drop_event();
    return;
  }
  m_line.append(piece);
}

void EventStreamParser::process_line(std::string_view line) {
  if (line.empty()) {
    dispatch();
    return;
  }
  if (line.front() == ':') return;  // a comment
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    process_field(line, {});
    return;
  }
  std::string_view value = line.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  process_field(line.substr(0, colon), value);
}

void EventStreamParser::process_field(std::string_view field, std::string_view value) {
  if (field == "data") {
    if (m_data_overflow) return;
    // The data text handed out is m_data plus this value (the last LF goes).
    if (m_data.size() + value.size() > kMaxEventDataBytes) {
      drop_event();
      return;
    }
    m_data.append(value);
    m_data.push_back('\n');
  } else if (field == "event") {
    m_event_type.assign(value);
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) m_last_event_id.assign(value);
  } else if (field == "retry") {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return;
    uint64_t ms = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (char c : value) {
      const auto digit = static_cast<uint64_t>(c - '0');
      ms = ms > (kMax - digit) / 10 ? kMax : ms * 10 + digit;
    }
    m_retry_ms = ms;
  }
  // Every other field name is ignored.
}

void EventStreamParser::drop_event() {
  m_data_overflow = true;
  m_data = {};
}

void EventStreamParser::dispatch() {
  if (m_data_overflow) {
    m_data_overflow = false;
    m_data = {};
    m_event_type = {};
    return;
  }
  if (m_data.empty()) {
    m_event_type.clear();
    return;
  }
  if (m_data.back() == '\n') m_data.pop_back();
  StreamEvent event;
  event.type = m_event_type.empty() ? std::string("message") : std::move(m_event_type);
  event.data = std::move(m_data);
  event.last_event_id = m_last_event_id;
  m_data = {};
  m_event_type = {};
  m_sink(std::move(event));
}

void EventStreamParser::finish() {
  // An unfinished line or event is dropped; the stream is done.
  m_partial_char.clear();
  m_line.clear();
  release_if_large(m_line);
  m_after_cr = false;
  m_skipping_line = false;
  m_data = {};
  m_data_overflow = false;
  m_event_type.clear();
}

}  // namespace lunvor::os
