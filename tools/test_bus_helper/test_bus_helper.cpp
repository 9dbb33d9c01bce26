// A peer on the session bus for tests of the desktop services. It is
//  - a notification server (org.freedesktop.Notifications) that records every
//    notification it is asked to show and reports a click on demand, and
//  - a tray watcher (org.kde.StatusNotifierWatcher) with which tray icons
//    register, so tests can read and click their exported menus, and
//  - a file manager (org.freedesktop.FileManager1) that records the items it
//    is asked to show.
//
// Control interface dev.lunvorlabs.TestBus at /dev/lunvorlabs/TestBus:
//   Notifications() -> s         every Notify so far, one JSON object a line
//   ClickNotification(u id)      emits ActionInvoked(id, "default"), then
//                                NotificationClosed(id, 2); id 0 means the latest
//   TrayItems() -> as            registered items as "<bus name><object path>"
//   TrayMenu() -> s              the first item's top-level menu, one line an
//                                entry: "<label>\t<enabled 1|0>", "-" for a separator
//   ClickTrayItem(s label) -> b  sends dbusmenu's "clicked" event to that entry
//   ShownItems() -> s            the URIs of every ShowItems call so far, one a line
//   ConfigureNotifications(b body_markup, s error, u delay_ms)
//                                how the notification server behaves from now on:
//                                GetCapabilities lists "body-markup" when asked
//                                to; a non-empty error refuses every Notify with
//                                org.freedesktop.DBus.Error.Failed and that text
//                                (nothing is recorded); Notify is answered
//                                delay_ms after it arrived (the server stays
//                                responsive meanwhile). The default: false, "", 0
//   HoldNotifications(b hold)    with true, every Notify from now on is recorded
//                                but its answer held back (the server stays
//                                responsive) until HoldNotifications(false),
//                                which gives the held answers in order
//   HeldNotifications() -> u     how many Notify answers are held back now
//   CapabilityQueries() -> u     how many GetCapabilities calls were answered
//
// Options: --record FILE appends each notification's JSON line to FILE;
// --ready-file FILE is written once all three names are owned. "ready" is printed
// on standard output at the same moment. Runs until killed.

#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Parsed once in main; each of the four interfaces is looked up by name and registered at its own
// path with one shared vtable, so on_method_call tells them apart by interface name. GDBus checks
// incoming argument types against these signatures, which the fixed g_variant_get formats below
// depend on.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" name="id" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="protocol_version" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders">
      <arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/>
    </method>
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/>
    </method>
    <method name="ShowItemProperties">
      <arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
  <interface name="dev.lunvorlabs.TestBus">
    <method name="Notifications"><arg type="s" direction="out"/></method>
    <method name="ClickNotification"><arg type="u" name="id" direction="in"/></method>
    <method name="TrayItems"><arg type="as" direction="out"/></method>
    <method name="TrayMenu"><arg type="s" direction="out"/></method>
    <method name="ShownItems"><arg type="s" direction="out"/></method>
    <method name="ClickTrayItem">
      <arg type="s" name="label" direction="in"/><arg type="b" direction="out"/>
    </method>
    <method name="ConfigureNotifications">
      <arg type="b" name="body_markup" direction="in"/>
      <arg type="s" name="error" direction="in"/>
      <arg type="u" name="delay_ms" direction="in"/>
    </method>
    <method name="HoldNotifications"><arg type="b" name="hold" direction="in"/></method>
    <method name="HeldNotifications"><arg type="u" direction="out"/></method>
    <method name="CapabilityQueries"><arg type="u" direction="out"/></method>
  </interface>
</node>)XML";

// Paths the objects are registered at; the two notification signals and the watcher signal are
// emitted from the matching path.
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr const char* kControlPath = "/dev/lunvorlabs/TestBus";
// Number of well-known names main requests; on_name_acquired announces readiness only when this
// many are owned. The control interface has no name of its own and is reached under any of them,
// since objects belong to the connection.
constexpr int kOwnedNames = 3;

// A registered tray item; bus_name followed directly by path forms the "<bus name><object path>"
// text used by TrayItems, the signal and the property.
struct TrayItem {
  std::string bus_name;
  std::string path;
};

/// A Notify call and the answer it gets later.
struct HeldAnswer {
  // A strong reference consumed by the later g_dbus_method_invocation_return_value call, which
  // also completes the call.
  GDBusMethodInvocation* invocation;
  // Holds a sunk reference so it outlives the handler; each path that sends it unrefs it
  // afterwards.
  GVariant* answer;
};

// All state of the helper in one global; every callback runs from the single main loop in main, so
// these fields are read and written without locking.
struct State {
  GDBusConnection* bus = nullptr;
  std::string record_file;
  std::string ready_file;
  std::vector<std::string> notifications;  // JSON lines
  // Starts at 1, so no Notify ever gets id 0, which ClickNotification reads as "latest". A
  // replacing Notify reuses its id without advancing this.
  guint32 next_id = 1;
  // Id of the most recent recorded Notify, replacements included; stays 0 until the first one.
  guint32 last_id = 0;
  std::vector<TrayItem> items;
  std::vector<std::string> shown_items;  // URIs given to ShowItems
  // Counts acquired names toward kOwnedNames.
  int owned_names = 0;
  // How the notification server behaves (ConfigureNotifications).
  bool body_markup = false;
  // Non-empty means every Notify is refused with this text before anything is recorded.
  std::string notify_error;
  // Milliseconds between a Notify and its answer; 0 answers at once. Ignored while answers are
  // held.
  guint delay_ms = 0;
  // Checked after recording, so a held Notify is already listed by Notifications.
  bool hold_notifications = false;
  // Released in the order the Notify calls arrived.
  std::vector<HeldAnswer> held;  // Notify answers held back (HoldNotifications)
  // Incremented before each GetCapabilities answer, so the count includes the call being answered.
  guint32 capability_queries = 0;
};

State g_state;

void append_json_string(std::string& out, const char* s) {
  out.push_back('"');
  for (const char* p = s; *p; ++p) {
    // Unsigned, so bytes of 0x80 and above are not read as negative and misclassified as control
    // bytes.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

// Broadcasts a signal (no destination) so every subscriber sees it; a floating args variant is
// consumed by the call.
void emit(const char* path, const char* iface, const char* signal, GVariant* args) {
  g_dbus_connection_emit_signal(g_state.bus, nullptr, path, iface, signal, args, nullptr);
}

// Records one Notify as a JSON line and returns its id. For example, the first two Notify calls
// get ids 1 and 2. A third with replaces_id 1 is recorded again as id 1, and the next new one
// still gets 3. Replacements therefore add lines with repeated ids rather than changing old ones.
guint32 handle_notify(GVariant* params) {
  const char *app_name, *app_icon, *summary, *body;
  guint32 replaces_id;
  GVariantIter* actions;
  // The &s strings are borrowed from params and valid only during this call. The two nullptr
  // targets skip the hints and expire_timeout. The actions iterator is owned here and freed after
  // the loop.
  g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app_name, &replaces_id, &app_icon, &summary, &body,
                &actions, nullptr, nullptr);
  // A nonzero replaces_id is taken as is, even if this helper never issued it.
  guint32 id = replaces_id != 0 ? replaces_id : g_state.next_id++;
  g_state.last_id = id;
  std::string line = "{\"id\":" + std::to_string(id) + ",\"app_name\":";
  append_json_string(line, app_name);
  line += ",\"summary\":";
  append_json_string(line, summary);
  line += ",\"body\":";
  append_json_string(line, body);
  line += ",\"actions\":[";
  const char* action;
  bool first = true;
  while (g_variant_iter_loop(actions, "&s", &action)) {
    if (!first) line += ",";
    append_json_string(line, action);
    first = false;
  }
  g_variant_iter_free(actions);
  line += "]}";
  g_state.notifications.push_back(line);
  // A temporary stream opened in append mode and closed at the end of the statement. The line is
  // on disk before the Notify is answered, held or delayed.
  if (!g_state.record_file.empty())
    std::ofstream(g_state.record_file, std::ios::app) << line << "\n";
  return id;
}

/// The dbusmenu object path of the first registered tray item.
std::string first_menu_path(std::string& bus_name, GError** error) {
  // Fails with G_IO_ERROR_NOT_FOUND when nothing registered. Otherwise it reads the first item's
  // Menu property with a blocking call of up to 5000 ms. During that call the main loop is not
  // dispatched, so other requests to this helper wait.
  if (g_state.items.empty()) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no tray item registered");
    return {};
  }
  bus_name = g_state.items.front().bus_name;
  GVariant* reply = g_dbus_connection_call_sync(
      g_state.bus, bus_name.c_str(), g_state.items.front().path.c_str(),
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error);
  if (!reply) return {};
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // g_variant_get_string also accepts an object-path value, the usual type of the Menu property.
  std::string path = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
  return path;
}

// Defaults used when the layout leaves a property out: empty label, enabled, not a separator.
struct MenuEntry {
  gint32 id;
  std::string label;
  bool enabled;
  bool separator;
};

// Reads the top-level entries of the first tray item's dbusmenu. It also returns the bus name and
// menu path through out-params so ClickTrayItem can send its event to the same object. On failure
// the error is set and the list is empty; an empty Menu path gives an empty list with no error.
std::vector<MenuEntry> read_menu(std::string& bus_name, std::string& menu_path, GError** error) {
  std::vector<MenuEntry> entries;
  menu_path = first_menu_path(bus_name, error);
  if (menu_path.empty()) return entries;
  // Parent id 0 is the root and depth 1 limits the layout to its direct children. An empty
  // property list asks for all properties. No reply type is requested, so the format below assumes
  // the dbusmenu layout shape.
  GVariant* reply = g_dbus_connection_call_sync(
      g_state.bus, bus_name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error);
  if (!reply) return entries;
  guint32 revision;
  GVariant* layout = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
  // Child 2 of (ia{sv}av) is the array of boxed children; each element is a variant holding its
  // own (ia{sv}av).
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry entry{0, "", true, false};
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &entry.id, &props, nullptr);
    const char* text = nullptr;
    if (g_variant_lookup(props, "label", "&s", &text)) entry.label = text;
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) entry.enabled = enabled;
    const char* type = nullptr;
    if (g_variant_lookup(props, "type", "&s", &type))
      entry.separator = std::strcmp(type, "separator") == 0;
    // Entries marked invisible are dropped, so TrayMenu does not list them and ClickTrayItem
    // cannot click them.
    gboolean visible = TRUE;
    g_variant_lookup(props, "visible", "b", &visible);
    if (visible) entries.push_back(std::move(entry));
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

// Single handler for all four interfaces, dispatched on interface then method name. Every branch
// completes the invocation before returning, except Notify while held or delayed. In that case the
// invocation is kept and answered later from the main loop.
void on_method_call(GDBusConnection*, const char* sender, const char*, const char* iface,
                    const char* method, GVariant* params, GDBusMethodInvocation* invocation,
                    gpointer) {
  std::string m = method;
  if (std::strcmp(iface, "org.freedesktop.Notifications") == 0) {
    if (m == "GetCapabilities") {
      // Counted before answering, so CapabilityQueries includes this call. The optional entry
      // being nullptr ends the list early when markup is off.
      ++g_state.capability_queries;
      const char* caps[] = {"actions", "body", g_state.body_markup ? "body-markup" : nullptr,
                            nullptr};
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(@as)", g_variant_new_strv(caps, -1)));
    } else if (m == "Notify") {
      GVariant* answer = nullptr;
      // A configured error takes precedence over holding and delaying, and the Notify is neither
      // recorded nor given an id.
      if (!g_state.notify_error.empty()) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   g_state.notify_error.c_str());
        return;
      }
      // ref_sink turns the floating tuple into an owned reference so the same answer can be stored
      // for later or sent now.
      answer = g_variant_ref_sink(g_variant_new("(u)", handle_notify(params)));
      // Holding takes precedence over a configured delay.
      if (g_state.hold_notifications) {
        g_state.held.push_back({invocation, answer});
        return;
      }
      if (g_state.delay_ms == 0) {
        g_dbus_method_invocation_return_value(invocation, answer);
        g_variant_unref(answer);
        return;
      }
      // The timeout runs on this main loop, so other calls keep being served in the meantime. For
      // example, ConfigureNotifications(false, "", 250) makes each Notify answer about 250 ms
      // after arrival. The heap HeldAnswer is freed by the callback after sending.
      g_timeout_add(
          g_state.delay_ms,
          [](gpointer data) -> gboolean {
            auto* later = static_cast<HeldAnswer*>(data);
            g_dbus_method_invocation_return_value(later->invocation, later->answer);
            g_variant_unref(later->answer);
            delete later;
            return G_SOURCE_REMOVE;
          },
          new HeldAnswer{invocation, answer});
    } else if (m == "CloseNotification") {
      guint32 id;
      g_variant_get(params, "(u)", &id);
      // Emits the closed signal with reason 3 for whatever id is given, known or not, then answers
      // with no value.
      emit(kNotificationsPath, "org.freedesktop.Notifications", "NotificationClosed",
           g_variant_new("(uu)", id, 3u));
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "test-bus-helper", "lunvor tests", "1", "1.2"));
    }
    return;
  }
  if (std::strcmp(iface, "org.kde.StatusNotifierWatcher") == 0) {
    if (m == "RegisterStatusNotifierItem") {
      const char* service;
      g_variant_get(params, "(&s)", &service);
      // A service starting with '/' is an object path on the caller's own connection; anything
      // else is a bus name with the default item path. For example, sender :1.42 registering
      // /tray/Item is stored as ":1.42" and "/tray/Item". Registering org.x.Tray gives
      // "org.x.Tray/StatusNotifierItem". Repeated registrations add duplicate entries.
      TrayItem item =
          service[0] == '/' ? TrayItem{sender, service} : TrayItem{service, "/StatusNotifierItem"};
      g_state.items.push_back(item);
      std::string full = item.bus_name + item.path;
      emit(kWatcherPath, "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
           g_variant_new("(s)", full.c_str()));
    }
    // RegisterStatusNotifierHost reaches this answer too, with nothing stored.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (std::strcmp(iface, "org.freedesktop.FileManager1") == 0) {
    // Only ShowItems records its URIs; ShowFolders and ShowItemProperties are answered but leave
    // no trace.
    if (m == "ShowItems") {
      GVariantIter* uris;
      const char* uri;
      g_variant_get(params, "(as&s)", &uris, nullptr);
      while (g_variant_iter_loop(uris, "&s", &uri)) g_state.shown_items.emplace_back(uri);
      g_variant_iter_free(uris);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // The test's control interface.
  GError* error = nullptr;
  if (m == "Notifications") {
    std::string all;
    // Every recorded line ends in a newline; with nothing recorded the result is an empty string.
    for (const auto& line : g_state.notifications) all += line + "\n";
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", all.c_str()));
  } else if (m == "ClickNotification") {
    guint32 id;
    g_variant_get(params, "(u)", &id);
    // Id 0 means the latest Notify; before any Notify both signals carry id 0.
    if (id == 0) id = g_state.last_id;
    // Both signals are queued on the connection ahead of the reply, so the caller's reply comes
    // after them.
    emit(kNotificationsPath, "org.freedesktop.Notifications", "ActionInvoked",
         g_variant_new("(us)", id, "default"));
    emit(kNotificationsPath, "org.freedesktop.Notifications", "NotificationClosed",
         g_variant_new("(uu)", id, 2u));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (m == "ConfigureNotifications") {
    gboolean markup = FALSE;
    const char* text = nullptr;
    // delay_ms is written straight into the state; text is borrowed from params and copied on the
    // next line.
    g_variant_get(params, "(b&su)", &markup, &text, &g_state.delay_ms);
    g_state.body_markup = markup;
    g_state.notify_error = text;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (m == "HoldNotifications") {
    gboolean hold = FALSE;
    g_variant_get(params, "(b)", &hold);
    g_state.hold_notifications = hold;
    // Releasing answers every held Notify in arrival order and drops the references. The reply to
    // this call comes after those answers. Holding again while already holding changes nothing.
    if (!hold) {
      for (const HeldAnswer& held : g_state.held) {
        g_dbus_method_invocation_return_value(held.invocation, held.answer);
        g_variant_unref(held.answer);
      }
      g_state.held.clear();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (m == "HeldNotifications") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u)", static_cast<guint32>(g_state.held.size())));
  } else if (m == "CapabilityQueries") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u)", g_state.capability_queries));
  } else if (m == "ShownItems") {
    std::string all;
    for (const auto& uri : g_state.shown_items) all += uri + "\n";
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", all.c_str()));
  } else if (m == "TrayItems") {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& item : g_state.items) {
      g_variant_builder_add(&builder, "s", (item.bus_name + item.path).c_str());
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &builder));
  } else if (m == "TrayMenu" || m == "ClickTrayItem") {
    std::string bus_name, menu_path;
    auto entries = read_menu(bus_name, menu_path, &error);
    // take_error hands the GError to the invocation, which sends it as the error reply.
    if (error) {
      g_dbus_method_invocation_take_error(invocation, error);
      return;
    }
    if (m == "TrayMenu") {
      std::string text;
      for (const auto& e : entries) {
        text += e.separator ? std::string("-") : e.label + "\t" + (e.enabled ? "1" : "0");
        text += "\n";
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", text.c_str()));
      return;
    }
    // The first visible non-separator entry whose label equals the text exactly is clicked. With
    // no such entry the reply is false and nothing is sent.
    const char* label;
    g_variant_get(params, "(&s)", &label);
    bool clicked = false;
    for (const auto& e : entries) {
      if (e.separator || e.label != label) continue;
      // The dbusmenu Event carries the entry id, "clicked", an int32 0 as data, and a millisecond
      // timestamp from the monotonic clock cut to 32 bits. The call blocks for up to 5000 ms.
      GVariant* reply = g_dbus_connection_call_sync(
          g_state.bus, bus_name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "Event",
          g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0),
                        static_cast<guint32>(g_get_monotonic_time() / 1000)),
          nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      if (!reply) {
        g_dbus_method_invocation_take_error(invocation, error);
        return;
      }
      g_variant_unref(reply);
      clicked = true;
      break;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", clicked));
  }
}

// Serves the readable properties of the watcher interface. The list is rebuilt from the current
// items on each read, and the host is always reported as registered with protocol version 0.
GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                          const char* property, GError**, gpointer) {
  std::string p = property;
  if (p == "RegisteredStatusNotifierItems") {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& item : g_state.items) {
      g_variant_builder_add(&builder, "s", (item.bus_name + item.path).c_str());
    }
    return g_variant_builder_end(&builder);
  }
  if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (p == "ProtocolVersion") return g_variant_new_int32(0);
  return nullptr;
}

/// Forgets the tray items of a peer that left the bus.
void on_name_owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                           GVariant* params, gpointer) {
  // Subscribed for every name, so this sees all owner changes on the bus; an empty new owner means
  // the name just vanished.
  const char *name, *old_owner, *new_owner;
  g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
  if (new_owner[0] != '\0') return;
  // Items stored under a caller's unique name go when that connection leaves. Items registered by
  // well-known name go when that name is released.
  std::erase_if(g_state.items, [&](const TrayItem& item) { return item.bus_name == name; });
}

// Readiness is announced exactly when the count reaches kOwnedNames. The ready file is truncated
// and written, and stdout is flushed so a test reading a pipe sees the line at once.
void on_name_acquired(GDBusConnection*, const char*, gpointer) {
  if (++g_state.owned_names != kOwnedNames) return;
  if (!g_state.ready_file.empty()) std::ofstream(g_state.ready_file) << "ready\n";
  std::puts("ready");
  std::fflush(stdout);
}

// With DO_NOT_QUEUE, a name already owned elsewhere is refused at once and lands here; the helper
// then exits with status 1.
void on_name_lost(GDBusConnection*, const char* name, gpointer) {
  std::fprintf(stderr, "test_bus_helper: cannot own %s\n", name);
  std::exit(1);
}

}  // namespace

// Options are read in pairs: an unknown option is skipped together with its value, and a lone
// trailing argument is ignored. For example, "--record a --ready-file b" sets both files.
int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--record") g_state.record_file = argv[i + 1];
    if (opt == "--ready-file") g_state.ready_file = argv[i + 1];
  }
  GError* error = nullptr;
  g_state.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!g_state.bus) {
    std::fprintf(stderr, "test_bus_helper: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (!node) {
    std::fprintf(stderr, "test_bus_helper: %s\n", error->message);
    return 1;
  }
  static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
  const std::pair<const char*, const char*> objects[] = {
      {kNotificationsPath, "org.freedesktop.Notifications"},
      {kWatcherPath, "org.kde.StatusNotifierWatcher"},
      {kFileManagerPath, "org.freedesktop.FileManager1"},
      {kControlPath, "dev.lunvorlabs.TestBus"},
  };
  // Objects are registered before any name is requested, so a client that sees a name appear can
  // call at once.
  for (const auto& [path, iface] : objects) {
    if (!g_dbus_connection_register_object(g_state.bus, path,
                                           g_dbus_node_info_lookup_interface(node, iface), &vtable,
                                           nullptr, nullptr, &error)) {
      std::fprintf(stderr, "test_bus_helper: %s\n", error->message);
      return 1;
    }
  }
  // Sender and path match the bus daemon itself. A null arg0 filter receives changes for all
  // names, which on_name_owner_changed then narrows.
  g_dbus_connection_signal_subscribe(g_state.bus, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                     "NameOwnerChanged", "/org/freedesktop/DBus", nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_name_owner_changed, nullptr,
                                     nullptr);
  for (const char* name : {"org.freedesktop.Notifications", "org.kde.StatusNotifierWatcher",
                           "org.freedesktop.FileManager1"}) {
    g_bus_own_name_on_connection(g_state.bus, name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                 on_name_acquired, on_name_lost, nullptr, nullptr);
  }
  // The loop is never quit, so the helper runs until it is killed or a name is lost.
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
