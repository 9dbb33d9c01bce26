// A page's script dialogs in the real app, end to end: an alert of eight
// million characters shows only the first 10,000 and the window still takes
// its close request; hiding or minimising the window answers an open dialog
// as cancelled, and a dialog asked for meanwhile waits until the user shows
// the window again. The user's own answers (OK, cancel, a typed text) reach
// the page, and the app quits cleanly with a dialog open.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "e2e.h"
#include "test_server.h"

namespace lunvor::e2e {
namespace {

using testing::TestServer;
using Clock = std::chrono::steady_clock;

constexpr const char* kDialogTitle = "^Nachricht der Seite$";

// Eight million characters in one alert; once it returns, a confirm that the
// page asks for a moment later, then an alert and a prompt.
constexpr const char* kHugeAlert = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>
<script>
  (async () => {
    await report('shown/', 'yes');
    alert('Anfang' + 'x'.repeat(8000000));
    await report('alert', 'returned');
    await report('asking', 'yes');
    await report('second', confirm('Zweite Frage?'));
    alert('Dritte');
    await report('third', 'returned');
    prompt('Vierte?', 'ja');
  })();
</script>
</body></html>
)HTML";

// Confirm and prompt one after the other; each answer is reported before the
// next dialog comes.
constexpr const char* kQuestions = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="/lunvor-test.js"></script></head><body>
<script>
  const questions = [
    () => confirm('Weiter?'),
    () => confirm('Noch einmal?'),
    () => prompt('Name?', 'Vorgabe'),
    () => prompt('Wirklich?', 'Vorgabe'),
    () => prompt('Lang?', 'y'.repeat(20000)),
  ];
  (async () => {
    await report('shown/', 'yes');
    for (let i = 0; i < questions.length; ++i) await report('answer' + i, questions[i]());
  })();
</script>
</body></html>
)HTML";

struct Session {
  TestServer server;
  Profile profile;
  std::unique_ptr<App> app;

  /// Starts the app and confirms the server, whose start page is `page`;
  /// true once that page shows.
  bool start(const std::string& page) {
    server.add_page("/", page);
    app = App::start(profile);
    return app->wait_for_window() && wait_for_page_text(*app, "Verbinden") &&
           connect_to(*app, server.origin()) && server.wait_for_result("shown/", kTimeout);
  }

  /// The visible script dialogs of the app.
  std::vector<std::string> dialogs() const {
    return find_windows(
        {"--all", "--onlyvisible", "--pid", std::to_string(app->pid()), "--name", kDialogTitle});
  }

  /// Waits for one visible script dialog; its X id.
  std::optional<std::string> wait_for_dialog() const {
    std::vector<std::string> found;
    if (!wait_until([&] { return (found = dialogs()).size() == 1; })) return std::nullopt;
    return found.front();
  }
};

/// The text a dialog shows: a click into the text (at its top left), then a
/// copy of all of it.
std::optional<std::string> dialog_text(const std::string& dialog) {
  const std::string marker = "lunvor-e2e: nothing copied";
  set_clipboard_text(marker);
  if (!activate(dialog) || !click(dialog, 40, 30) || !key("ctrl+a") || !key("ctrl+c"))
    return std::nullopt;
  return clipboard_text(marker);
}

TEST(ScriptDialogsE2E, HugeAlertShowsItsStartAndTheWindowStillClosesToTheTray) {
  ASSERT_TRUE(ensure_test_bus_helper());
  Session s;
  ASSERT_TRUE(s.start(kHugeAlert)) << s.app->output();

  auto dialog = s.wait_for_dialog();
  ASSERT_TRUE(dialog.has_value()) << s.app->output();
  const auto text = dialog_text(*dialog);
  ASSERT_TRUE(text.has_value());
  // The start of the message and "…": 10,000 characters shown, no more.
  EXPECT_TRUE(*text == "Anfang" + std::string(10000 - 6, 'x') + "\xe2\x80\xa6")
      << text->size() << " bytes: " << text->substr(0, 100);

  // The close request hides the window at once, and the dialog with it,
  // answered as cancelled: the page goes on.
  const auto asked = Clock::now();
  ASSERT_TRUE(close_window(*s.app));
  ASSERT_TRUE(wait_until([&] { return !window_visible(*s.app); })) << s.app->output();
  std::printf(
      "close request to hidden window: %lld ms\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count()));
  EXPECT_TRUE(wait_until([&] { return s.dialogs().empty(); }));
  EXPECT_EQ(s.server.wait_for_result("alert", kTimeout),
            std::optional<std::string>(R"("returned")"))
      << s.app->output();

  // Asked for while the window is hidden, a dialog waits, not on the desktop.
  ASSERT_TRUE(s.server.wait_for_result("asking", kTimeout).has_value());
  EXPECT_TRUE(s.dialogs().empty());
  // Once the user shows the window, it is there, and the user's OK arrives.
  ASSERT_TRUE(click_tray_item("Fenster anzeigen"));
  ASSERT_TRUE(wait_until([&] { return window_visible(*s.app); })) << s.app->output();
  dialog = s.wait_for_dialog();
  ASSERT_TRUE(dialog.has_value()) << s.app->output();
  EXPECT_EQ(dialog_text(*dialog), std::optional<std::string>("Zweite Frage?"));
  ASSERT_TRUE(activate(*dialog) && key("Return"));
  EXPECT_EQ(s.server.wait_for_result("second", kTimeout), std::optional<std::string>("true"))
      << s.app->output();

  // Minimising the window answers an open dialog as cancelled too; the
  // next one waits until the window is back.
  ASSERT_TRUE(s.wait_for_dialog().has_value()) << s.app->output();
  ASSERT_EQ(run_command({"xdotool", "windowminimize", "--sync", s.app->window()}).status, 0);
  ASSERT_TRUE(wait_until([&] { return !window_visible(*s.app); })) << s.app->output();
  EXPECT_TRUE(wait_until([&] { return s.dialogs().empty(); }));
  EXPECT_EQ(s.server.wait_for_result("third", kTimeout),
            std::optional<std::string>(R"("returned")"))
      << s.app->output();
  ASSERT_TRUE(click_tray_item("Fenster anzeigen"));
  ASSERT_TRUE(wait_until([&] { return window_visible(*s.app); })) << s.app->output();
  dialog = s.wait_for_dialog();
  ASSERT_TRUE(dialog.has_value()) << s.app->output();
  EXPECT_EQ(dialog_text(*dialog), std::optional<std::string>("Vierte?"));

  // The app quits cleanly while a dialog is open.
  EXPECT_EQ(s.app->quit(), std::optional<int>(0)) << s.app->output();
}

TEST(ScriptDialogsE2E, TheUsersAnswersReachThePage) {
  Session s;
  ASSERT_TRUE(s.start(kQuestions)) << s.app->output();
  struct Step {
    const char* what;
    std::string typed;  // into the prompt's field, replacing its text, when given
    const char* key;
    std::string reported;
  } steps[] = {
      {"confirm, OK", "", "Return", "true"},
      {"confirm, cancelled", "", "Escape", "false"},
      {"prompt, a typed answer", "Antwort", "Return", R"("Antwort")"},
      {"prompt, cancelled", "", "Escape", "null"},
      // The default text as shown: its first 10,000 characters and "…".
      {"prompt, a long default", "", "Return", '"' + std::string(10000, 'y') + "\xe2\x80\xa6\""},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(step.what);
    auto dialog = s.wait_for_dialog();
    ASSERT_TRUE(dialog.has_value()) << s.app->output();
    ASSERT_TRUE(activate(*dialog));
    if (!step.typed.empty()) {
      ASSERT_TRUE(key("ctrl+a") && type_text(step.typed));
    }
    ASSERT_TRUE(key(step.key));
    EXPECT_EQ(s.server.wait_for_result("answer" + std::to_string(i), kTimeout),
              std::optional<std::string>(step.reported))
        << s.app->output();
  }
}

}  // namespace
}  // namespace lunvor::e2e
