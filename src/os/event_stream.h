#pragma once
// Reader of the text/event-stream format: bytes in as they arrive from the
// network, events out as soon as their closing blank line is seen.
//
// The bytes are decoded as UTF-8 (a leading byte order mark is dropped, bad
// sequences become U+FFFD, a character split between two chunks is kept
// whole). Lines end at CR, LF or CRLF, also when the CR and the LF arrive in
// different chunks. Every byte is looked at once, so a line of any length costs
// time in proportion to its length however it is chunked.
//
// Memory is bounded whatever the server sends: a line longer than
// kMaxLineBytes, or an event whose data would grow beyond kMaxEventDataBytes,
// is dropped whole. The bytes of such a line are skipped up to its end without
// being kept, and the stream goes on with the next line.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lunvor::os {

/// One dispatched event. `type` is "message" unless an `event` field named
/// another; `last_event_id` is the stream's last event identifier at the time
/// of dispatch.
struct StreamEvent {
  std::string type;
  std::string data;
  std::string last_event_id;
};

class EventStreamParser {
 public:
  using EventSink = std::function<void(StreamEvent&&)>;

  /// The longest line that is looked at, its line break not counted. A
  /// notification is a few hundred bytes of JSON; 1 MiB leaves room for any
  /// message a person would read and keeps one stream's buffers at a few MiB.
  static constexpr size_t kMaxLineBytes = 1024 * 1024;
  /// The longest data text of one event (the data lines joined with LF).
  static constexpr size_t kMaxEventDataBytes = 1024 * 1024;

  /// `sink` receives every dispatched event, in stream order, from inside feed().
  explicit EventStreamParser(EventSink sink);

  /// Takes the next chunk of the body. Dispatches every event completed by it.
  void feed(std::string_view bytes);

  /// The end of the body: a line or event that was not finished by a blank
  /// line is dropped, as the format requires.
  void finish();

  /// The reconnection time of the last valid `retry` field, if any. Read for
  /// completeness; the stream task keeps its own fixed waits.
  std::optional<uint64_t> retry_ms() const { return m_retry_ms; }

 private:
  void feed_text(std::string_view text);
  void append_to_line(std::string_view piece);
  void process_line(std::string_view line);
  void process_field(std::string_view field, std::string_view value);
  void dispatch();
  void drop_event();

  EventSink m_sink;
  // Decoder state: bytes of a character not yet complete, and whether the
  // first character (a possible byte order mark) has been looked at.
  std::string m_partial_char;
  bool m_started = false;
  // Line state: the unfinished line, and whether the last character was CR
  // (so that an LF opening the next chunk ends nothing).
  std::string m_line;
  bool m_after_cr = false;
  // The current line grew beyond kMaxLineBytes: its rest is skipped.
  bool m_skipping_line = false;
  // Event state of the format: data, event type and last event id buffers.
  std::string m_data;
  // The current event's data grew beyond kMaxEventDataBytes, or one of its
  // lines beyond kMaxLineBytes: the event is dropped at its closing blank line.
  bool m_data_overflow = false;
  std::string m_event_type;
  std::string m_last_event_id;
  std::optional<uint64_t> m_retry_ms;
};

/// The number of bytes at the end of `bytes` that start a UTF-8 character
/// whose remaining bytes have not arrived yet (0 to 3). Bytes that cannot
/// become a valid character are not counted: they are decoded at once.
size_t incomplete_utf8_tail(std::string_view bytes);

}  // namespace lunvor::os
