// The GTK backend's desktop services with real peers: notifications against the
// test bus helper (what it records, a reported click), the tray indicator's
// exported menu clicked over D-Bus, and the link opener launching a
// recording default handler, also when called on another thread. Runs under
// its own display and session bus.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "shell/gtk/main_queue.h"
#include "shell/gtk/services.h"
#include "tray/tray.h"

namespace fs = std::filesystem;

namespace lunvor {
namespace {

fs::path g_root;  // the run's temporary directory, made in main()

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// Runs the default main context until `done()` holds or the time is up.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

/// A D-Bus call made while this thread keeps serving its own objects: the
/// callee may call back into this process (the tray's exported menu).
GVariant* call(const char* dest, const char* path, const char* iface, const char* method,
               GVariant* params) {
  struct Outcome {
    GVariant* reply = nullptr;
    bool done = false;
  } outcome;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  g_dbus_connection_call(
      bus, dest, path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Outcome*>(data);
        GError* error = nullptr;
        o->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error) {
          ADD_FAILURE() << error->message;
          g_error_free(error);
        }
        o->done = true;
      },
      &outcome);
  pump_until([&] { return outcome.done; }, 15000);
  g_object_unref(bus);
  return outcome.reply;
}

GVariant* control(const char* method, GVariant* params = nullptr) {
  return call("org.freedesktop.Notifications", "/dev/lunvorlabs/TestBus", "dev.lunvorlabs.TestBus",
              method, params);
}

std::string control_text(const char* method) {
  GVariant* reply = control(method);
  if (!reply) return "";
  const char* text = nullptr;
  g_variant_get(reply, "(&s)", &text);
  std::string out = text;
  g_variant_unref(reply);
  return out;
}

/// The test bus helper as a child process, for one test.
class BusHelper {
 public:
  BusHelper() {
    static int runs = 0;
    m_ready = g_root / ("helper-ready-" + std::to_string(++runs));
    m_record = g_root / ("helper-record-" + std::to_string(runs));
    m_pid = ::fork();
    if (m_pid == 0) {
      ::execl(LUNVOR_TEST_BUS_HELPER, LUNVOR_TEST_BUS_HELPER, "--record", m_record.c_str(),
              "--ready-file", m_ready.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !fs::exists(m_ready); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~BusHelper() { stop(); }
  bool ready() const { return fs::exists(m_ready); }
  void stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  std::string recorded() const { return read_file(m_record); }

 private:
  pid_t m_pid = -1;
  fs::path m_ready, m_record;
};

TEST(GtkNotifications, ShownInTheAppNameAndAClickReachesTheHandler) {
  BusHelper helper;
  ASSERT_TRUE(helper.ready());
  auto notes = shell::gtk::make_notifications("Lunvor");
  EXPECT_EQ(notes->permission_state(), desktop::Notifications::Permission::Granted);
  EXPECT_EQ(notes->request_permission(), desktop::Notifications::Permission::Granted);
  std::atomic<int> clicks{0};  // the handler runs on the service's own thread
  std::mutex files_mutex;
  std::vector<std::string> files;  // what each click was about
  ASSERT_TRUE(notes
                  ->on_action([&](const std::string& file) {
                    std::lock_guard lock(files_mutex);
                    files.push_back(file);
                    ++clicks;
                  })
                  .has_value());

  ASSERT_TRUE(notes->show("Neue Nachricht", "Hallo \"Welt\" \xC3\xBC").has_value());
  // From a background thread, as the notification stream shows them.
  std::optional<Result<void>> from_thread;
  std::thread worker([&] { from_thread = notes->show("Anna", ""); });
  pump_until([&] { return from_thread.has_value(); });
  worker.join();
  ASSERT_TRUE(from_thread->has_value()) << from_thread->error();

  // Shown asynchronously, in the order asked.
  const std::string expected =
      "{\"id\":1,\"app_name\":\"Lunvor\",\"summary\":\"Neue Nachricht\","
      "\"body\":\"Hallo \\\"Welt\\\" \xC3\xBC\",\"actions\":[\"default\",\"Open\"]}\n"
      "{\"id\":2,\"app_name\":\"Lunvor\",\"summary\":\"Anna\",\"body\":\"\","
      "\"actions\":[\"default\",\"Open\"]}\n";
  EXPECT_TRUE(pump_until([&] { return helper.recorded() == expected; })) << helper.recorded();

  // The server reports a click on the first notification.
  g_variant_unref(control("ClickNotification", g_variant_new("(u)", 1u)));
  EXPECT_TRUE(pump_until([&] { return clicks == 1; }));
  pump_until([] { return false; }, 200);
  EXPECT_EQ(clicks, 1);

  // A notification about a file: its click carries that file, the plain
  // one's none.
  ASSERT_TRUE(notes->show_about_file("Download abgeschlossen", "a (1).txt", "/tmp/x/a (1).txt")
                  .has_value());
  EXPECT_TRUE(pump_until([&] { return helper.recorded().find("a (1).txt") != std::string::npos; }));
  g_variant_unref(control("ClickNotification", g_variant_new("(u)", 3u)));
  EXPECT_TRUE(pump_until([&] { return clicks == 2; }));
  {
    std::lock_guard lock(files_mutex);
    EXPECT_EQ(files, (std::vector<std::string>{"", "/tmp/x/a (1).txt"}));
  }

  // Without a notification server the show fails with a message, once the
  // service has seen the server go.
  helper.stop();
  Result<void> shown;
  EXPECT_TRUE(pump_until([&] { return !(shown = notes->show("Niemand", "hört zu")).has_value(); }));
  ASSERT_FALSE(shown.has_value());
  EXPECT_FALSE(shown.error().empty());
}

/// Sets how the running helper's notification server behaves.
void configure_notifications(bool body_markup, const char* error = "", guint32 delay_ms = 0) {
  GVariant* reply =
      control("ConfigureNotifications", g_variant_new("(bsu)", body_markup, error, delay_ms));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
}

guint32 capability_queries() {
  GVariant* reply = control("CapabilityQueries");
  if (!reply) return 0;
  guint32 count = 0;
  g_variant_get(reply, "(u)", &count);
  g_variant_unref(reply);
  return count;
}

// Each server is a new owner of the service's name: the service asks each
// one once whether it renders body markup, and escapes the body for one that
// does. The summary is plain text for every server.
TEST(GtkNotifications, BodyMarkupIsEscapedForAServerThatRendersIt) {
  auto notes = shell::gtk::make_notifications("Lunvor");
  const std::string body = "<b>Admin</b>: <a href=\"http://x.example/\">login</a> & more";
  const std::string escaped =
      "&lt;b&gt;Admin&lt;/b&gt;: &lt;a href=\\\"http://x.example/\\\"&gt;login&lt;/a&gt; &amp; "
      "more";
  const std::string plain = "<b>Admin</b>: <a href=\\\"http://x.example/\\\">login</a> & more";
  for (bool markup : {true, false}) {
    SCOPED_TRACE(markup ? "renders markup" : "plain text");
    BusHelper helper;
    ASSERT_TRUE(helper.ready());
    configure_notifications(markup);
    // Refused until the service has seen the new server.
    ASSERT_TRUE(pump_until([&] { return notes->show("<i>Anna</i> & Bob", body).has_value(); }));
    ASSERT_TRUE(notes->show("<i>Anna</i> & Bob", body).has_value());
    std::string expected;
    for (int id : {1, 2}) {
      expected += "{\"id\":" + std::to_string(id) +
                  ",\"app_name\":\"Lunvor\",\"summary\":\"<i>Anna</i> & Bob\",\"body\":\"" +
                  (markup ? escaped : plain) + "\",\"actions\":[\"default\",\"Open\"]}\n";
    }
    EXPECT_TRUE(pump_until([&] { return helper.recorded() == expected; })) << helper.recorded();
    EXPECT_EQ(capability_queries(), 1u) << "asked once per server";
    helper.stop();
    ASSERT_TRUE(pump_until([&] { return !notes->show("Niemand", "").has_value(); }));
  }
}

// The caller hears the server's own error text, and the success of a
// notification that the server took 2 s to answer only then: show() itself
// returns at once. (That the app's main loop runs while the server holds its
// answer is shown end to end, in e2e_bridge.)
TEST(GtkNotifications, TheServersAnswerReachesTheCallerWithoutWaiting) {
  BusHelper helper;
  ASSERT_TRUE(helper.ready());
  auto notes = shell::gtk::make_notifications("Lunvor");
  configure_notifications(false, "Zu viele Benachrichtigungen");
  std::mutex mutex;
  std::vector<Result<void>> answers;
  auto record = [&](Result<void> answer) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(answer));
  };
  auto answered = [&](size_t n) {
    std::lock_guard lock(mutex);
    return answers.size() >= n;
  };
  ASSERT_TRUE(pump_until([&] { return notes->show("Abgelehnt", "x", record).has_value(); }));
  ASSERT_TRUE(pump_until([&] { return answered(1); }));
  ASSERT_FALSE(answers[0].has_value());
  EXPECT_EQ(answers[0].error(), "Zu viele Benachrichtigungen");
  EXPECT_EQ(helper.recorded(), "") << "a refused notification is not shown";

  configure_notifications(false, "", 2000);
  using Clock = std::chrono::steady_clock;
  const auto asked = Clock::now();
  ASSERT_TRUE(notes->show("Langsam", "y", record).has_value());
  EXPECT_FALSE(answered(2)) << "show() waited for the server";
  ASSERT_TRUE(pump_until([&] { return answered(2); }));
  EXPECT_TRUE(answers[1].has_value());
  EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(1900))
      << "answered before the server did";
  configure_notifications(false);
}

TEST(GtkTray, ExportsTheMenuAndRoutesClicks) {
  BusHelper helper;
  ASSERT_TRUE(helper.ready());
  desktop::RgbaImage icon{32, 32, {}};
  for (uint32_t i = 0; i < 32 * 32; ++i) {
    icon.rgba.insert(icon.rgba.end(),
                     {uint8_t(i), uint8_t(i >> 2), 0x80, uint8_t(i % 3 ? 255 : 0)});
  }
  std::vector<std::string> events;
  auto tray = shell::gtk::build_gtk_tray(system_tray_menu(icon),
                                         [&](const std::string& id) { events.push_back(id); });
  ASSERT_TRUE(tray.has_value()) << tray.error();

  // The indicator registers with the watcher and exports its menu.
  std::string item;
  ASSERT_TRUE(pump_until([&] {
    GVariant* items = control("TrayItems");
    if (!items) return false;
    GVariantIter* iter;
    const char* name;
    g_variant_get(items, "(as)", &iter);
    if (g_variant_iter_next(iter, "&s", &name)) item = name;
    g_variant_iter_free(iter);
    g_variant_unref(items);
    return !item.empty();
  }));
  const std::string expected_menu =
      "🟢 Server: Verbunden\t0\n⚡ Strichliste (+1)\t1\n⚡ Wake-on-LAN senden\t1\n-\n"
      "💬 Chat\t1\n📁 Dateien\t1\n📖 KnowledgeBase\t1\n-\nFenster anzeigen\t1\nBeenden\t1\n";
  std::string menu;
  EXPECT_TRUE(pump_until([&] { return (menu = control_text("TrayMenu")) == expected_menu; }))
      << menu;

  // Title and icon as the tray host sees them.
  std::string bus_name = item.substr(0, item.find('/'));
  std::string path = item.substr(item.find('/'));
  auto property = [&](const char* name) {
    GVariant* reply = call(bus_name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
  };
  EXPECT_EQ(property("Title"), "Lunvor");
  std::string icon_path = property("IconName");
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(icon_path.c_str(), nullptr);
  ASSERT_NE(loaded, nullptr) << icon_path;
  EXPECT_EQ(gdk_pixbuf_get_width(loaded), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(loaded), 32);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(loaded));
  const guint8* pixels = gdk_pixbuf_read_pixels(loaded);
  int stride = gdk_pixbuf_get_rowstride(loaded);
  for (int y = 0; y < 32; ++y) {
    ASSERT_TRUE(std::equal(icon.rgba.begin() + y * 128, icon.rgba.begin() + (y + 1) * 128,
                           pixels + y * stride))
        << "row " << y;
  }
  g_object_unref(loaded);

  // Each entry clicked through the exported menu; the status line yields nothing.
  const char* labels[] = {"🟢 Server: Verbunden",
                          "⚡ Strichliste (+1)",
                          "⚡ Wake-on-LAN senden",
                          "💬 Chat",
                          "📁 Dateien",
                          "📖 KnowledgeBase",
                          "Fenster anzeigen",
                          "Beenden"};
  for (const char* label : labels) {
    GVariant* clicked = control("ClickTrayItem", g_variant_new("(s)", label));
    ASSERT_NE(clicked, nullptr);
    gboolean found = FALSE;
    g_variant_get(clicked, "(b)", &found);
    g_variant_unref(clicked);
    EXPECT_TRUE(found) << label;
  }
  const std::vector<std::string> expected_ids = {
      "tally_plus_one", "wol", "open_chat", "open_files", "open_knowledge", "show_window", "quit"};
  EXPECT_TRUE(pump_until([&] { return events.size() >= expected_ids.size(); }));
  EXPECT_EQ(events, expected_ids);

  // Releasing the handle removes the tray and its icon file.
  tray->reset();
  EXPECT_FALSE(fs::exists(icon_path));
}

TEST(GtkOpener, TheDefaultHandlerGetsTheUrl) {
  shell::gtk::MainQueue queue;
  queue.bind_current_thread();
  auto opener = shell::gtk::make_link_opener(queue);
  const std::string url = "https://example.invalid/pfad?x=1&y=%20";
  auto opened = opener->open_url(url);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  fs::path record = g_root / "opened";
  EXPECT_TRUE(pump_until([&] { return read_file(record).find('\n') != std::string::npos; }));
  EXPECT_EQ(read_file(record), url + "\n");

  auto refused = opener->open_url("lunvor-unknown-scheme:nothing");
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().empty());
}

// Called on another thread (the notification service's), the opener does its
// GIO work on the main loop: open_url waits for the main thread's answer,
// reveal_item is on its way at once. Once the loop has ended both fail at once
// and nothing is handed on.
TEST(GtkOpener, CallsFromAnotherThreadAreCarriedOutOnTheMainLoop) {
  BusHelper helper;  // the session's file manager
  ASSERT_TRUE(helper.ready());
  shell::gtk::MainQueue queue;
  queue.bind_current_thread();
  auto opener = shell::gtk::make_link_opener(queue);
  const fs::path file = g_root / "Bericht vom Worker.txt";
  std::ofstream(file) << "Inhalt";
  char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  ASSERT_NE(uri, nullptr);
  const std::string file_uri = uri;
  g_free(uri);
  const fs::path record = g_root / "opened";
  const std::string opened_before = read_file(record);
  const std::string url = "https://example.invalid/vom-worker";

  Result<void> opened = fail("not called");
  Result<void> revealed = fail("not called");
  std::atomic<bool> done = false;
  std::thread worker([&] {
    opened = opener->open_url(url);
    revealed = opener->reveal_item(file.string());
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  ASSERT_TRUE(revealed.has_value()) << revealed.error();
  EXPECT_TRUE(pump_until([&] { return read_file(record) == opened_before + url + "\n"; }))
      << read_file(record);
  std::string shown;
  EXPECT_TRUE(pump_until([&] { return (shown = control_text("ShownItems")) == file_uri + "\n"; }))
      << shown;

  queue.close();
  std::thread late([&] {
    opened = opener->open_url(url + "/spaet");
    revealed = opener->reveal_item(file.string());
  });
  late.join();  // no main loop runs: the answers must come without it
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "the main loop has ended");
  ASSERT_FALSE(revealed.has_value());
  EXPECT_EQ(revealed.error(), "the main loop has ended");
  while (g_main_context_iteration(nullptr, FALSE)) {
  }  // anything the queue has scheduled, before it goes
}

/// Points GLib's view of the desktop at a temporary directory before anything
/// reads it: a private runtime directory, and a recording program as the
/// default handler of http and https links.
void prepare_desktop(const fs::path& root) {
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(root / "data/applications");
  fs::create_directories(root / "config");
  fs::path recorder = root / "record-url.sh";
  std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (root / "opened").string()
                          << "'\n";
  fs::permissions(recorder, fs::perms::owner_all);
  std::ofstream(root / "data/applications/lunvor-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" << recorder.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::ofstream(root / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=lunvor-test-browser.desktop\n"
         "x-scheme-handler/https=lunvor-test-browser.desktop\n";
  ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root / "config-dirs").c_str(), 1);
}

}  // namespace
}  // namespace lunvor

int main(int argc, char** argv) {
  char templ[] = "/tmp/lunvor-gtk-services-XXXXXX";
  if (!::mkdtemp(templ)) return 1;
  lunvor::g_root = templ;
  lunvor::prepare_desktop(lunvor::g_root);
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  int result = RUN_ALL_TESTS();
  fs::remove_all(lunvor::g_root);
  return result;
}
