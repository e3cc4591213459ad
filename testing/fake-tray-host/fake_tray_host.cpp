// A system tray host for end-to-end tests: owns the StatusNotifierWatcher
// name on the session bus, prints "registered <service>" for each item that
// registers, and clicks the last one when a line "activate" arrives on stdin
// (answering "activated" or "error <text>").
#include <gio/gio.h>
#include <stdio.h>

#include <string>

namespace {

// The object answers just what is described here: GDBus checks incoming calls and property reads
// against this description before they reach the callbacks, so a new method or property needs an
// entry here as well as a branch below.
constexpr const char* kWatcherXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
 </interface></node>)xml";

// One instance lives on main's stack and is handed to the callbacks as their data pointer, so it
// has to outlive the main loop.
struct Host {
  GDBusConnection* bus = nullptr;
  std::string item;  // the bus name of the last registered item
  GMainLoop* loop = nullptr;
};

// Stdout is fully buffered when it is a pipe; the flush lets the reading test see each line at
// once.
void say(const std::string& line) {
  fprintf(stdout, "%s\n", line.c_str());
  fflush(stdout);
}

void on_method(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const char* service = nullptr;
    // The & form borrows the string from params, so it is not freed here and has to be copied into
    // host->item to outlive the call.
    g_variant_get(params, "(&s)", &service);
    // Items may register by path, in which case the sender is the bus name.
    host->item = (service && service[0] == '/') ? sender : service;
    say("registered " + host->item);
  }
  // The method has no out arguments, so a null value makes an empty reply. This call also gives up
  // the invocation, which must not be touched afterwards.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                      GError**, gpointer) {
  if (std::string(name) == "ProtocolVersion") return g_variant_new_int32(0);
  // The one other property described above is IsStatusNotifierHostRegistered; true tells items
  // that a host is there to show them.
  return g_variant_new_boolean(TRUE);
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* host = static_cast<Host*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  // End of input lands here as well as a read error, so the host ends when the test closes its
  // side of the pipe.
  if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(host->loop);
    return G_SOURCE_REMOVE;
  }
  std::string command(line, length);
  g_free(line);
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
  if (command == "activate") {
    if (host->item.empty()) {
      say("error no item registered");
      return G_SOURCE_CONTINUE;
    }
    GError* error = nullptr;
    // Blocks the main loop for up to 5000 ms, so registrations and further commands wait
    // meanwhile. The two zeros are the click's x and y.
    GVariant* answer = g_dbus_connection_call_sync(
        host->bus, host->item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
        "Activate", g_variant_new("(ii)", 0, 0), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        &error);
    if (answer) {
      g_variant_unref(answer);
      say("activated");
    } else {
      say(std::string("error ") + (error ? error->message : "no answer"));
      g_clear_error(&error);
    }
  } else if (command == "quit") {
    g_main_loop_quit(host->loop);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  Host host;
  GError* error = nullptr;
  host.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!host.bus) {
    fprintf(stderr, "fake tray host: no session bus: %s\n", error ? error->message : "");
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {&on_method, &on_property, nullptr, {}};
  // The object is registered before the name is requested, so a client that sees the name appear
  // finds the object in place. The registration holds its own reference to the interface
  // description, which lets the node go right after.
  g_dbus_connection_register_object(host.bus, "/StatusNotifierWatcher", node->interfaces[0],
                                    &vtable, &host, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  // Flag 4 asks the bus not to queue this request when the name has an owner; reply 1 means this
  // process now owns it.
  GVariant* owned = g_dbus_connection_call_sync(
      host.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 result = 0;
  if (owned) {
    g_variant_get(owned, "(u)", &result);
    g_variant_unref(owned);
  }
  // A failed call leaves result at 0, so it ends here too, with the same message.
  if (result != 1) {
    fprintf(stderr, "fake tray host: the watcher name is taken\n");
    return 1;
  }
  host.loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), &on_stdin, &host);
  // Printed after the name is owned, so a test that waits for this line can start its tray item
  // without a race.
  say("ready");
  g_main_loop_run(host.loop);
  g_io_channel_unref(input);
  g_main_loop_unref(host.loop);
  g_object_unref(host.bus);
  return 0;
}
