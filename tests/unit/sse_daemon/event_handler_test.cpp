/*
 * Feeds single event payloads to handle_stream_event and checks which notifications appear and how
 * many focus questions were asked. run_steps builds a fresh FakeApp, a counting window and an
 * empty SeenEventIds for each table case, then sets the window's focus before each step. The seen
 * set lives for the whole case, so later steps can test repeat suppression. Further tests cover
 * the seen set's size limit and the paths where the window is missing, the focus question fails or
 * showing fails.
 */
#include "sse_daemon/event_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "../../support/fake_desktop.h"

using lunvor::Result;
namespace fakes = lunvor::testing;
using lunvor::sse_daemon::handle_stream_event;
using lunvor::sse_daemon::SeenEventIds;

namespace {

// Counts the focus questions; answers like FakeWindow.
class CountingWindow : public fakes::FakeWindow {
 public:
  // Counts the question, then answers exactly as FakeWindow would. The count shows whether the
  // handler got as far as asking: cases dropped before parsing expect 0 questions.
  Result<bool> is_focused() override {
    ++questions;
    return FakeWindow::is_focused();
  }
  // Read once by run_steps after every step of a case has run.
  std::atomic<int> questions{0};
};

// One payload plus the focus the window reports while it is handled. Focus defaults to false, so
// most cases run unfocused.
struct Step {
  std::string data;
  bool focused = false;
};

// The defaulted equality lets whole vectors of notifications be compared with EXPECT_EQ.
struct Shown {
  std::string title, body;
  friend bool operator==(const Shown&, const Shown&) = default;
};

// The steps run in order against one seen set; shown lists the expected notifications in the order
// they appear.
struct FilterCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<Shown> shown;
  // The total across all steps; for example, a repeated id adds no question for its second step.
  int questions;  // focus questions asked in all
};

struct RunResult {
  std::vector<Shown> shown;
  int questions = 0;
};

// Each call makes its own app and seen set, so no id recorded in one case can suppress an event in
// another.
RunResult run_steps(const std::vector<Step>& steps) {
  fakes::FakeApp app;
  auto window = std::make_shared<CountingWindow>();
  // Puts the counting window in the app's place so the handler's focus questions reach it.
  app.window = window;
  SeenEventIds seen;
  for (const auto& step : steps) {
    // Set before every call, so each step's answer is that step's own flag.
    window->focused = step.focused;
    handle_stream_event(step.data, app, seen);
  }
  RunResult run;
  // Keeps only title and body; other fields of a shown notification are not compared.
  for (const auto& s : app.notes.shown_copy()) run.shown.push_back({s.title, s.body});
  run.questions = window->questions;
  return run;
}

}  // namespace

TEST(HandleStreamEvent, FiltersAndMapsATableOfEvents) {
  const std::vector<FilterCase> cases = {
      {"plain message", {{R"({"title":"T","message":"hi"})"}}, {{"T", "hi"}}, 1},
      {"white space only: dropped before parsing, no question", {{" \n\t\u00a0 "}}, {}, 0},
      {"empty data", {{""}}, {}, 0},
      {"invalid JSON: no question", {{R"({"message":"x")"}}, {}, 0},
      {"trailing characters are invalid", {{R"({"message":"x"} x)"}}, {}, 0},
      {"white space around the value is fine",
       {{" \n{\"message\":\"x\"}\n "}},
       {{"Lunvor", "x"}},
       1},
      {"array: dropped after the question", {{R"([1,2])"}}, {}, 1},
      {"bare number: dropped after the question", {{"42"}}, {}, 1},
      {"integer id then same digits as text: repeat",
       {{R"({"id":42,"message":"a"})"}, {R"({"id":"42","message":"b"})"}},
       {{"Lunvor", "a"}},
       1},
      {"negative integer id",
       {{R"({"id":-7,"message":"a"})"}, {R"({"id":"-7","message":"b"})"}},
       {{"Lunvor", "a"}},
       1},
      {"empty text id is an identifier",
       {{R"({"id":"","message":"a"})"}, {R"({"id":"","message":"b"})"}},
       {{"Lunvor", "a"}},
       1},
      {"id with a fraction never repeats",
       {{R"({"id":1.5,"message":"a"})"}, {R"({"id":1.5,"message":"b"})"}},
       {{"Lunvor", "a"}, {"Lunvor", "b"}},
       2},
      {"id with an exponent never repeats",
       {{R"({"id":1e2,"message":"a"})"}, {R"({"id":1e2,"message":"b"})"}},
       {{"Lunvor", "a"}, {"Lunvor", "b"}},
       2},
      {"id beyond 64 signed bits never repeats",
       {{R"({"id":9223372036854775808,"message":"a"})"},
        {R"({"id":9223372036854775808,"message":"b"})"}},
       {{"Lunvor", "a"}, {"Lunvor", "b"}},
       2},
      {"id of other types never repeats",
       {{R"({"id":true,"message":"a"})"},
        {R"({"id":true,"message":"b"})"},
        {R"({"id":null,"message":"c"})"},
        {R"({"id":null,"message":"d"})"}},
       {{"Lunvor", "a"}, {"Lunvor", "b"}, {"Lunvor", "c"}, {"Lunvor", "d"}},
       4},
      {"ids compare byte for byte",
       {{R"({"id":"a","message":"1"})"}, {R"({"id":"A","message":"2"})"}},
       {{"Lunvor", "1"}, {"Lunvor", "2"}},
       2},
      {"dropped while focused still blocks its repeat",
       {{R"({"id":"x","message":"a"})", true}, {R"({"id":"x","message":"a"})", false}},
       {},
       1},
      {"dropped for its kind still blocks its repeat",
       {{R"({"id":"k","category":"ping","message":"a"})"}, {R"({"id":"k","message":"a"})"}},
       {},
       1},
      {"focused: dropped", {{R"({"message":"a"})", true}}, {}, 1},
      {"category ping", {{R"({"category":"ping","message":"a"})"}}, {}, 1},
      {"category keepalive", {{R"({"category":"keepalive","message":"a"})"}}, {}, 1},
      {"category chat_typing", {{R"({"category":"chat_typing","message":"a"})"}}, {}, 1},
      {"type chat_presence without category",
       {{R"({"type":"chat_presence","message":"a"})"}},
       {},
       1},
      {"other category hides type ping",
       {{R"({"category":"chat","type":"ping","message":"a"})"}},
       {{"Lunvor", "a"}},
       1},
      {"null category hides type ping",
       {{R"({"category":null,"type":"ping","message":"a"})"}},
       {{"Lunvor", "a"}},
       1},
      {"kinds compare exactly",
       {{R"({"category":"Ping","message":"a"})"}, {R"({"category":" ping","message":"b"})"}},
       {{"Lunvor", "a"}, {"Lunvor", "b"}},
       2},
      {"action delete, not focused", {{R"({"data":{"action":"delete"},"message":"a"})"}}, {}, 1},
      {"action edit", {{R"({"data":{"action":"edit"},"message":"a"})"}}, {}, 1},
      {"action with a capital letter",
       {{R"({"data":{"action":"Delete"},"message":"a"})"}},
       {{"Lunvor", "a"}},
       1},
      {"action not inside data", {{R"({"action":"delete","message":"a"})"}}, {{"Lunvor", "a"}}, 1},
      {"title empty, sender a name",
       {{R"({"title":"","sender":"Ann","message":"a"})"}},
       {{"Ann", "a"}},
       1},
      {"title empty, sender empty",
       {{R"({"title":"","sender":"","message":"a"})"}},
       {{"", "a"}},
       1},
      {"title a single blank",
       {{R"({"title":" ","sender":"Ann","message":"a"})"}},
       {{" ", "a"}},
       1},
      {"title not a text, sender untrimmed",
       {{R"({"title":5,"sender":" Ann ","message":"a"})"}},
       {{" Ann ", "a"}},
       1},
      {"neither title nor sender", {{R"({"sender":null,"message":"a"})"}}, {{"Lunvor", "a"}}, 1},
      {"message trimmed", {{R"({"message":"  word \n"})"}}, {{"Lunvor", "word"}}, 1},
      {"message null with a usable body", {{R"({"message":null,"body":"b"})"}}, {}, 1},
      {"message blank with a usable body", {{R"({"message":" ","body":"b"})"}}, {}, 1},
      {"body when message is absent", {{R"({"body":" b "})"}}, {{"Lunvor", "b"}}, 1},
      {"message_content when both are absent",
       {{R"({"data":{"message_content":" c\n"}})"}},
       {{"Lunvor", "c"}},
       1},
      {"message_content blank", {{R"({"data":{"message_content":"  "}})"}}, {}, 1},
      {"message_content outside data is not read", {{R"({"message_content":"c"})"}}, {}, 1},
      {"data not an object", {{R"({"data":"x"})"}}, {}, 1},
      {"body a number", {{R"({"body":12})"}}, {}, 1},
      {"repeated key counts with its last value",
       {{R"({"message":"a","message":"b"})"}},
       {{"Lunvor", "b"}},
       1},
  };
  // SCOPED_TRACE adds the case name to any failure, since all cases share one test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = run_steps(c.steps);
    EXPECT_EQ(run.shown, c.shown);
    EXPECT_EQ(run.questions, c.questions);
  }
}

// Traced: ids 0..100 record 101 entries and show 101 notes. A repeat of 0 shows nothing. The new
// id 500 empties the set before it is recorded, leaving size 1, and shows note 102. Id 0 is then
// new again and shows note 103.
TEST(HandleStreamEvent, EmptiesTheSeenSetOnlyWhenItHoldsMoreThanTheLimit) {
  fakes::FakeApp app;
  SeenEventIds seen;
  const auto event = [](int id) { return R"({"id":)" + std::to_string(id) + R"(,"message":"m"})"; };
  // Each id is distinct, so every event is shown and recorded; the set grows past 100 without
  // being emptied.
  for (int id = 0; id <= 100; ++id) handle_stream_event(event(id), app, seen);  // 101 ids
  EXPECT_EQ(seen.size(), 101u);
  // The count stays at 101: the repeat is still caught because nothing emptied the set.
  handle_stream_event(event(0), app, seen);  // still a repeat
  EXPECT_EQ(app.notes.shown_copy().size(), 101u);
  // Emptying happens only when a new id arrives while the set holds more than the limit, not when
  // a repeat arrives.
  handle_stream_event(event(500), app, seen);  // a new id empties the set first
  EXPECT_EQ(seen.size(), 1u);
  handle_stream_event(event(0), app, seen);  // shown again
  EXPECT_EQ(app.notes.shown_copy().size(), 103u);
}

TEST(HandleStreamEvent, MissingWindowFailedQuestionAndFailedShow) {
  {
    SCOPED_TRACE("no window main: notified as if not focused");
    fakes::FakeApp app;
    // The only window has the label "other", so no window named main answers and the event is
    // shown as if unfocused.
    app.window = std::make_shared<fakes::FakeWindow>("other");
    SeenEventIds seen;
    handle_stream_event(R"({"message":"a"})", app, seen);
    EXPECT_EQ(app.notes.shown_copy().size(), 1u);
  }
  {
    SCOPED_TRACE("failed focus question counts as not focused");
    fakes::FakeApp app;
    app.window->focused = true;
    // fail_all makes the question return an error. The handler treats that as not focused even
    // though focused is true, so the note is shown.
    app.window->fail_all = true;
    SeenEventIds seen;
    handle_stream_event(R"({"message":"a"})", app, seen);
    EXPECT_EQ(app.notes.shown_copy().size(), 1u);
  }
  {
    SCOPED_TRACE("failed show is ignored and the id stays recorded");
    fakes::FakeApp app;
    // Every show fails while fail_with is set. The first event's id is still recorded, so the
    // identical second event is dropped as a repeat once showing works again, and nothing is shown
    // at all.
    app.notes.fail_with = "no server";
    SeenEventIds seen;
    handle_stream_event(R"({"id":1,"message":"a"})", app, seen);
    app.notes.fail_with.clear();
    handle_stream_event(R"({"id":1,"message":"a"})", app, seen);
    EXPECT_TRUE(app.notes.shown_copy().empty());
  }
}
