/*
 * Tests EventStreamParser, which takes event-stream text in arbitrary chunks through feed(),
 * finish() and a callback that receives each dispatched StreamEvent, plus the helper
 * incomplete_utf8_tail. Most cases go through parse_chunks and are checked twice: once with the
 * chunks as written and once cut into single bytes, so no result may depend on where a chunk
 * boundary falls. The tables cover line ends, the byte order mark, comments, field parsing, the
 * dispatch rules, characters split or broken across chunks, and the line and data size limits. In
 * the size-limit cases, the parser must drop only the offending event and keep parsing.
 */
#include "os/event_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using lunvor::os::EventStreamParser;
using lunvor::os::StreamEvent;

namespace {

struct Collected {
  std::vector<StreamEvent> events;
  // Keeps only the data text of each event, in dispatch order, so a case's expectation can be
  // written as plain strings.
  std::vector<std::string> data() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.data);
    return out;
  }
};

Collected parse_chunks(const std::vector<std::string>& chunks) {
  Collected got;
  // The callback takes the event by rvalue and moves it into the collection.
  EventStreamParser parser([&](StreamEvent&& e) { got.events.push_back(std::move(e)); });
  for (const auto& c : chunks) parser.feed(c);
  // Called after the last chunk. The cases expect finish() not to dispatch a pending event or
  // complete an unfinished line.
  parser.finish();
  return got;
}

// Splits every chunk into one-byte strings. A parse of the result therefore meets every possible
// split point, including inside a CRLF, the byte order mark and multi-byte characters.
std::vector<std::string> one_byte_chunks(const std::vector<std::string>& chunks) {
  std::vector<std::string> out;
  for (const auto& c : chunks) {
    for (char ch : c) out.emplace_back(1, ch);
  }
  return out;
}

// One table row: the chunks fed in order, and the data of every event expected from them.
struct StreamCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> expected;
};

}  // namespace

TEST(EventStreamParser, DispatchesTheDataOfATableOfStreams) {
  const std::vector<StreamCase> cases = {
      {"one event, LF", {"data: hello\n\n"}, {"hello"}},
      {"one event, CRLF", {"data: hello\r\n\r\n"}, {"hello"}},
      {"CR alone ends lines", {"data: a\rdata: b\r\r"}, {"a\nb"}},
      {"CRLF split between chunks is one line end", {"data: a\r", "\ndata: b\r\n\r\n"}, {"a\nb"}},
      {"blank CRLF line split between chunks", {"data: a\r\n\r", "\ndata: b\r\n\r\n"}, {"a", "b"}},
      {"LF LF after CR at a chunk end", {"data: a\r", "\n\ndata: b\n\n"}, {"a", "b"}},
      {"byte order mark dropped",
       {"\xEF\xBB\xBF"
        "data: x\n\n"},
       {"x"}},
      {"byte order mark split over chunks",
       {"\xEF", "\xBB",
        "\xBF"
        "data: x\n\n"},
       {"x"}},
      {"only the first byte order mark is dropped",
       {"\xEF\xBB\xBF\xEF\xBB\xBF"
        "data: x\n\ndata: y\n\n"},
       {"y"}},
      {"comments ignored", {": hello\ndata: x\n:\n: mid\n\n"}, {"x"}},
      {"comment lines do not dispatch", {"data: x\n:\n\n"}, {"x"}},
      {"field without colon has an empty value", {"data\n\n"}, {""}},
      {"two empty data lines", {"data\ndata\n\n"}, {"\n"}},
      {"no space after colon", {"data:x\n\n"}, {"x"}},
      {"only one leading space dropped", {"data:  x \n\n"}, {" x "}},
      {"colon inside the value kept", {"data: a:b: c\n\n"}, {"a:b: c"}},
      {"multi-line data joined with LF", {"data: a\ndata: b\ndata: c\n\n"}, {"a\nb\nc"}},
      {"unfinished event at the end is dropped", {"data: a\n\ndata: b\n"}, {"a"}},
      {"unfinished line at the end is dropped", {"data: a\n\ndata: b"}, {"a"}},
      {"event without data not dispatched", {"event: x\n\nid: 3\n\nretry: 5\n\n"}, {}},
      {"unknown and mis-cased fields ignored", {"Data: no\nfoo: bar\ndata: yes\n\n"}, {"yes"}},
      {"several events in one chunk", {"data: 1\n\ndata: 2\n\ndata: 3\n\n"}, {"1", "2", "3"}},
      {"two-byte character split", {"data: \xC3", "\xA4\n\n"}, {"\xC3\xA4"}},
      {"four-byte character split in three",
       {"data: \xF0\x9F", "\x98", "\x80\n\n"},
       {"\xF0\x9F\x98\x80"}},
      {"invalid bytes become U+FFFD",
       {"data: a\xFF"
        "b\n\n"},
       {"a\xEF\xBF\xBD"
        "b"}},
      {"truncated character before a line end", {"data: \xE2\x82\n\n"}, {"\xEF\xBF\xBD"}},
      {"blank lines between events", {"\n\n\ndata: x\n\n\n\n"}, {"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_chunks(c.chunks).data(), c.expected) << "as chunked";
    EXPECT_EQ(parse_chunks(one_byte_chunks(c.chunks)).data(), c.expected) << "byte by byte";
  }
}

TEST(EventStreamParser, KeepsEventTypeIdAndRetry) {
  Collected got;
  EventStreamParser parser([&](StreamEvent&& e) { got.events.push_back(std::move(e)); });
  // Three blank-line-ended events. The first sets type, id and retry. The second sets only data. A
  // bare "id" is a field without a colon, so its value is empty and it clears the id. "retry: 2s"
  // is not all digits.
  parser.feed(
      "event: update\nid: 7\nretry: 1500\ndata: x\n\ndata: y\n\nid\nretry: 2s\ndata: z\n\n");
  // ASSERT rather than EXPECT, so the indexing below never reads past the end.
  ASSERT_EQ(got.events.size(), 3u);
  EXPECT_EQ(got.events[0].type, "update");
  EXPECT_EQ(got.events[0].last_event_id, "7");
  EXPECT_EQ(got.events[1].type, "message");     // the type is reset after each dispatch
  EXPECT_EQ(got.events[1].last_event_id, "7");  // the id is kept
  EXPECT_EQ(got.events[2].last_event_id, "");   // an empty id resets it
  EXPECT_EQ(parser.retry_ms(), 1500u);          // "2s" is not a number: ignored
}

// Cuts a stream into pieces of `chunk` bytes, with a shorter last piece. For example, 10 bytes
// with chunk 4 give 4, 4 and 2. A chunk equal to the stream size gives one piece.
std::vector<std::string> cut(const std::string& stream, size_t chunk) {
  std::vector<std::string> chunks;
  for (size_t pos = 0; pos < stream.size(); pos += chunk)
    chunks.push_back(stream.substr(pos, chunk));
  return chunks;
}

// Sizes around the limits, every line end, and chunkings that split the
// overlong line, its line break and the following event.
TEST(EventStreamParser, DropsWholeLinesAndEventsBeyondTheLimitsAndGoesOn) {
  constexpr size_t kLine = EventStreamParser::kMaxLineBytes;
  constexpr size_t kData = EventStreamParser::kMaxEventDataBytes;
  struct Case {
    std::string name;
    std::string event;  // the lines of one event, each ended by "\n"
    bool kept;
    size_t data_size;
  };
  const auto one_line = [](size_t line_size) {
    // Builds a line of line_size bytes counting "data:" but not the line end. one_line(kLine) is
    // kept and one_line(kLine + 1) is not, so the line limit excludes the line end.
    return "data:" + std::string(line_size - 5, 'x') + "\n";
  };
  // Two data lines whose joined data text has `size` bytes.
  const auto two_lines = [](size_t size) {
    // The joined data is a bytes, one joining LF and size - a - 1 bytes. For example, size 10
    // gives 5 + 1 + 4 = 10.
    const size_t a = size / 2;
    return "data:" + std::string(a, 'a') + "\ndata:" + std::string(size - a - 1, 'b') + "\n";
  };
  const std::vector<Case> cases = {
      {"line of limit-1 bytes", one_line(kLine - 1), true, kLine - 6},
      {"line of limit bytes", one_line(kLine), true, kLine - 5},
      {"line of limit+1 bytes", one_line(kLine + 1), false, 0},
      {"line of 10 MiB", one_line(10 * kLine), false, 0},
      {"overlong comment drops its event", "data: x\n:" + std::string(kLine, 'c') + "\n", false, 0},
      {"overlong line among short ones drops the event",
       "data: a\n" + one_line(kLine + 1) + "data: b\n", false, 0},
      {"data of limit-1 bytes", two_lines(kData - 1), true, kData - 1},
      {"data of limit bytes", two_lines(kData), true, kData},
      {"data of limit+1 bytes", two_lines(kData + 1), false, 0},
      {"data of 3 MiB in short lines",
       [] {
         std::string s;
         // 3072 lines of 1023 bytes, joined by 3071 LFs, give 3 MiB minus one byte of data. Each
         // line is short, so only the data limit can drop this event.
         for (int i = 0; i < 3 * 1024; ++i) s += "data:" + std::string(1023, 'y') + "\n";
         return s;
       }(),
       false, 0},
  };
  // Every case runs with each of the three line ends the parser accepts.
  for (const char* line_end : {"\n", "\r", "\r\n"}) {
    for (const auto& c : cases) {
      std::string event = c.event;
      // The event text uses "\n" only as a line end, because its data bytes are never '\n'. The
      // rewrite therefore changes line ends only.
      if (std::string_view(line_end) != "\n") {
        std::string replaced;
        for (char ch : event) {
          if (ch == '\n')
            replaced += line_end;
          else
            replaced += ch;
        }
        event = replaced;
      }
      // The case's event sits between two good events. "before" and "after" must both come out,
      // which shows that dropping a line or event never loses its neighbours.
      const std::string stream = "data: before" + std::string(line_end) + line_end + event +
                                 line_end + "data: after" + line_end + line_end;
      const size_t overlong_end =
          stream.find(line_end, 12 + 2 * std::strlen(line_end) + 5 + kLine / 2);
      // The chunk sizes are the whole stream, 16 KiB, an odd 4099, and overlong_end + 1. The last
      // one ends the first chunk on the first byte of the long line's end, which for CRLF
      // separates the CR from the LF.
      for (size_t chunk : {stream.size(), size_t{16 * 1024}, size_t{4099}, overlong_end + 1}) {
        SCOPED_TRACE(c.name + ", line end " +
                     (line_end[0] == '\r' ? (line_end[1] ? "CRLF" : "CR") : "LF") + ", chunk " +
                     std::to_string(chunk));
        const auto got = parse_chunks(cut(stream, chunk)).data();
        // Two events mean the case's event was dropped. Three mean it was kept, and then its data
        // length is checked.
        ASSERT_EQ(got.size(), c.kept ? 3u : 2u);
        EXPECT_EQ(got.front(), "before");
        EXPECT_EQ(got.back(), "after");
        if (c.kept) {
          EXPECT_EQ(got[1].size(), c.data_size);
        }
      }
    }
  }
}

TEST(EventStreamParser, SkipsAnOverlongLineFedInPiecesAndGoesOn) {
  // Fed in pieces of 64 KiB: no event comes out until the line ends, and the
  // stream goes on afterwards.
  size_t events = 0;
  EventStreamParser parser([&](StreamEvent&& e) {
    ++events;
    // No part of the 10 MiB line may reach the callback, so the only event seen must be the one
    // after it.
    EXPECT_EQ(e.data, "after");
  });
  parser.feed("data: ");
  const std::string piece(64 * 1024, 'z');
  // 160 pieces of 64 KiB make 10 MiB in one line, far beyond kMaxLineBytes.
  for (int i = 0; i < 160; ++i) parser.feed(piece);  // 10 MiB
  // The CR arrives alone and its LF opens the next feed, so the end of the skipped line is itself
  // split.
  parser.feed("\r");
  parser.feed("\n\ndata: after\r\n\r\n");
  EXPECT_EQ(events, 1u);
}

TEST(IncompleteUtf8Tail, CountsOnlyBytesThatCanStillBecomeACharacter) {
  using lunvor::os::incomplete_utf8_tail;
  // The count is the number of trailing bytes that can still grow into a valid character. A
  // complete tail counts 0. So does a tail that is already invalid, including the cases the
  // comments mark as overlong and surrogate.
  EXPECT_EQ(incomplete_utf8_tail(""), 0u);
  EXPECT_EQ(incomplete_utf8_tail("abc"), 0u);
  EXPECT_EQ(incomplete_utf8_tail("a\xC3"), 1u);
  EXPECT_EQ(incomplete_utf8_tail("a\xC3\xA4"), 0u);
  EXPECT_EQ(incomplete_utf8_tail("\xE2\x82"), 2u);
  EXPECT_EQ(incomplete_utf8_tail("\xF0\x9F\x98"), 3u);
  EXPECT_EQ(incomplete_utf8_tail("\xE0\x80"), 0u);  // overlong: invalid already
  EXPECT_EQ(incomplete_utf8_tail("\xED\xA0"), 0u);  // surrogate: invalid already
  EXPECT_EQ(incomplete_utf8_tail("\xFF"), 0u);
  EXPECT_EQ(incomplete_utf8_tail("\x80\x80\x80"), 0u);
}
