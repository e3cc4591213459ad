#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "src/platform/process.h"
#include "src/shell/plugins.h"
#include "support/first_line.h"
#include "support/recording_channel.h"

namespace quenfold::shell {
namespace {

using nlohmann::json;

// A session bus of this test program's own, so that tests running at the
// same time never see each other's tray host or notice server.
const std::string& private_bus() {
  // Held by a static pointer because the exit handler below is a plain function without captures
  // and has to reach the child process.
  static platform::Child* daemon = nullptr;
  // Initialised once, even when several threads ask, which matters because each FakeService thread
  // calls this function too.
  static const std::string address = [] {
    platform::SpawnOptions options;
    options.program = "/usr/bin/dbus-daemon";
    // `--nofork` keeps the daemon as the direct child, so that killing the child ends the bus.
    // `--print-address=1` writes the address to standard output, where it is read below.
    options.args = {"--session", "--nofork", "--print-address=1"};
    options.stderr_mode = platform::Stdio::kNull;
    auto child = platform::spawn(options);
    if (!child) throw std::runtime_error("dbus-daemon did not start");
    daemon = new platform::Child(std::move(*child));
    std::at_quick_exit([] {
      (void)daemon->kill_tree();
      (void)daemon->wait();
    });
    // The address is the first line the daemon prints, and `get()` blocks until it is there. The
    // reader is detached because the daemon goes on running with its output open.
    auto first = testing::read_first_line(daemon->take_stdout());
    first.reader.detach();
    std::string found = first.line.get();
    // Replaces any address already set, so GIO's session bus in this process is the private one.
    setenv("DBUS_SESSION_BUS_ADDRESS", found.c_str(), 1);
    return found;
  }();
  return address;
}

// A D-Bus service on a thread and main context of its own: the code under
// test makes blocking calls from the test's thread.
class FakeService {
 public:
  using Handler = std::function<GVariant*(const std::string& method, GVariant* params,
                                          const std::string& sender)>;
  // Blocks until the service is on the bus, so a test can use it as soon as it is constructed. The
  // strings are copied into the thread; `ready` is captured by reference, which holds because the
  // constructor does not return before it is set.
  FakeService(std::string name, std::string path, std::string xml, Handler handler)
      : handler_(std::move(handler)) {
    std::promise<void> ready;
    thread_ = std::thread([&, name, path, xml] {
      context_ = g_main_context_new();
      // Makes this context the thread's default before the connection is used, so that incoming
      // method calls are delivered on this thread and not on the test's.
      g_main_context_push_thread_default(context_);
      GError* error = nullptr;
      connection_ = g_dbus_connection_new_for_address_sync(
          private_bus().c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
      static const GDBusInterfaceVTable vtable = {&FakeService::on_method, nullptr, nullptr, {}};
      // Only the first interface in the XML is registered, so each description must hold its
      // interface first.
      g_dbus_connection_register_object(connection_, path.c_str(), node->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      // The name is claimed after the object is registered, so a caller who sees the name also
      // finds the object behind it.
      GVariant* owned = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", name.c_str(), 4u), nullptr, G_DBUS_CALL_FLAGS_NONE,
          -1, nullptr, nullptr);
      if (owned) g_variant_unref(owned);
      // The loop must exist before `ready` is set, because the destructor stops the thread through
      // `loop_`.
      loop_ = g_main_loop_new(context_, FALSE);
      ready.set_value();
      g_main_loop_run(loop_);
      // Runs once the loop has been quit. Closing the connection takes the service's name off the
      // bus, so a later test can start without it.
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context_);
      g_main_context_unref(context_);
    });
    ready.get_future().wait();
  }
  ~FakeService() {
    // Quits the loop from the test's thread, then joins. After the join no handler can run, so a
    // test's captured variables may go away, provided they were declared before the service.
    g_main_loop_quit(loop_);
    thread_.join();
  }

 private:
  // Called on the service thread, so handlers must lock what they share with the test. The
  // handler's value becomes the reply, and a null value gives a reply without arguments.
  static void on_method(GDBusConnection*, const char* sender, const char*, const char*,
                        const char* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer self) {
    auto* service = static_cast<FakeService*>(self);
    g_dbus_method_invocation_return_value(invocation,
                                          service->handler_(method, params, sender ? sender : ""));
  }
  Handler handler_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
};

constexpr const char* kWatcherXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
 </interface></node>)xml";

// The argument order of Notify matters to the test's handler: it takes the summary from index 3
// and the body from index 4.
constexpr const char* kNoticesXml = R"xml(<node>
 <interface name="org.freedesktop.Notifications">
  <method name="GetServerInformation">
   <arg type="s" direction="out"/><arg type="s" direction="out"/>
   <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
   <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
   <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
   <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
 </interface></node>)xml";

struct Answer {
  bool ok = false;
  // On success the answer's text parsed as JSON; on failure the raw text wrapped as a JSON string.
  json value;  // the value, or the error text
};

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, so that the environment points to the private bus before a plug-in is
    // installed.
    private_bus();
    install_image_plugin(bridge);
    install_tray_plugin(bridge);
    install_notification_plugin(bridge);
    install_resources_plugin(bridge);
  }
  // Sends one command through the bridge as the main window's page would and waits for its answer.
  // It has no time limit: a command that never answers keeps it looping.
  Answer call(const std::string& name, json args) {
    std::optional<Answer> answer;
    std::mutex mutex;
    Call c;
    c.name = name;
    c.args = std::move(args);
    c.window = "main";
    c.open_channel = [this](uint64_t id) { return Channel(id, sink); };
    // Captures the locals by reference. They stay valid because the function returns only after
    // the resolver has filled in `answer`.
    c.resolver = Resolver([&](bool ok, std::string text) {
      std::lock_guard lock(mutex);
      answer = Answer{ok, ok ? json::parse(text) : json(text)};
    });
    bridge.dispatch(std::move(c));
    // Answers may come from the blocking pool; the main context keeps turning.
    while (true) {
      {
        std::lock_guard lock(mutex);
        if (answer) return *answer;
      }
      // Does not block, since an answer stored by a pool thread need not wake the main context.
      // The one-millisecond sleep keeps the loop from spinning at full speed.
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
  }
  uint32_t tray_icon_image() {
    std::ifstream in(std::string(QUENFOLD_SOURCE_DIR) + "/tray/color.png", std::ios::binary);
    json bytes = json::array();
    // The cast keeps bytes from 0x80 up positive: 0x89, the first byte of a PNG, becomes 137 and
    // not -119.
    for (char c; in.get(c);) bytes.push_back(static_cast<unsigned char>(c));
    Answer image = call("plugin:image|from_bytes", {{"bytes", bytes}});
    EXPECT_TRUE(image.ok) << image.value;
    return image.value.get<uint32_t>();
  }

  Bridge bridge{nullptr};
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
};

// No FakeService runs in this test, so nobody owns the watcher's name on the private bus.
TEST_F(TrayTest, WithoutATrayHostCreatingTheIconFailsClearly) {
  Answer made = call("plugin:tray|new", {{"options", {{"id", "auto-sync-global"}}},
                                         {"handler", {{"__channel__", 1u}}}});
  ASSERT_FALSE(made.ok);
  EXPECT_TRUE(made.value.get<std::string>().starts_with(
      "no system tray is available (no StatusNotifierWatcher answers)"))
      << made.value;
  // The failed creation must not leave an icon behind under its id.
  EXPECT_EQ(call("plugin:tray|get_by_id", {{"id", "auto-sync-global"}}).value, nullptr);
}

TEST_F(TrayTest, TheItemRegistersAndItsActivateReachesThePageAsALeftClick) {
  // Declared before the service, and so destroyed after it, because its handler uses them from
  // another thread.
  std::mutex mutex;
  std::string registered, sender;
  FakeService watcher("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml,
                      [&](const std::string&, GVariant* params, const std::string& from) {
                        // `&s` borrows the string from the message, so it is copied into
                        // `registered` while the message is alive.
                        const char* service = nullptr;
                        g_variant_get(params, "(&s)", &service);
                        std::lock_guard lock(mutex);
                        registered = service;
                        sender = from;
                        return static_cast<GVariant*>(nullptr);
                      });
  const uint32_t image = tray_icon_image();
  Answer made = call("plugin:tray|new",
                     {{"options",
                       {{"id", "auto-sync-global"},
                        {"icon", image},
                        {"tooltip", "Quenfold auto-sync is on. Click to stop and open the app."}}},
                      {"handler", {{"__channel__", 9u}}}});
  ASSERT_TRUE(made.ok) << made.value;
  // The answer is a pair: the resource id, which closes the icon later, and the icon's own id.
  const uint32_t rid = made.value[0].get<uint32_t>();
  EXPECT_EQ(made.value[1], "auto-sync-global");
  EXPECT_EQ(call("plugin:tray|get_by_id", {{"id", "auto-sync-global"}}).value, rid);
  std::string service;
  {
    std::lock_guard lock(mutex);
    service = registered;
  }
  ASSERT_TRUE(service.starts_with("org.kde.StatusNotifierItem-")) << service;

  // The host's side: read the item's properties and click it.
  GDBusConnection* host = g_dbus_connection_new_for_address_sync(
      private_bus().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  // Calls the tray item as a host would and returns the reply, or null on an error or after five
  // seconds. The call is asynchronous and the loop turns the default main context, because the
  // item lives in this same process; a blocking call here would keep that context from running.
  auto async_call = [&](const char* interface, const char* method, GVariant* params) {
    GVariant* out = nullptr;
    bool done = false;
    // Passes pointers to the two locals through the callback's single data argument. They stay
    // valid because the loop does not end before `done` is set.
    struct Box {
      GVariant** out;
      bool* done;
    } box{&out, &done};
    g_dbus_connection_call(
        host, service.c_str(), "/StatusNotifierItem", interface, method, params, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* b = static_cast<Box*>(data);
          *b->out = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          *b->done = true;
        },
        &box);
    while (!done) g_main_context_iteration(nullptr, TRUE);
    return out;
  };
  GVariant* tooltip = async_call("org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"));
  ASSERT_NE(tooltip, nullptr);
  GVariant* inner = nullptr;
  // A property reply is a one-element tuple holding a variant. The unpacked `inner` is a new
  // reference and is released separately.
  g_variant_get(tooltip, "(v)", &inner);
  const char* title = nullptr;
  // `title` points into `inner`, so it is compared before `inner` is released.
  g_variant_get_child(inner, 2, "&s", &title);
  EXPECT_STREQ(title, "Quenfold auto-sync is on. Click to stop and open the app.");
  g_variant_unref(inner);
  g_variant_unref(tooltip);
  GVariant* pixmap = async_call("org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
  ASSERT_NE(pixmap, nullptr);
  g_variant_get(pixmap, "(v)", &inner);
  // One image was given, so the icon list holds one entry.
  EXPECT_EQ(g_variant_n_children(inner), 1u);
  g_variant_unref(inner);
  g_variant_unref(pixmap);

  GVariant* clicked =
      async_call("org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 20));
  ASSERT_NE(clicked, nullptr);
  g_variant_unref(clicked);
  // One activation produces at least two events on channel 9, and they may arrive after the D-Bus
  // reply. Only the last, the release of the button, is checked.
  ASSERT_TRUE(sink->wait([&] { return sink->messages(9).size() >= 2; }));
  json up = sink->messages(9).back();
  EXPECT_EQ(up["type"], "Click");
  EXPECT_EQ(up["id"], "auto-sync-global");
  EXPECT_EQ(up["button"], "Left");
  EXPECT_EQ(up["buttonState"], "Up");
  EXPECT_EQ(up["position"], json({{"x", 10}, {"y", 20}}));

  // Closing the icon takes the item off the bus.
  EXPECT_TRUE(call("plugin:resources|close", {{"rid", rid}}).ok);
  EXPECT_EQ(call("plugin:tray|get_by_id", {{"id", "auto-sync-global"}}).value, nullptr);
  // A null reply means that the call failed: nothing answers at the item's old name any more.
  EXPECT_EQ(async_call("org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0)),
            nullptr);
  g_object_unref(host);
}

TEST_F(TrayTest, ANoticeReachesTheNotificationServerWithItsTitleAndBody) {
  // Asked before the notification server exists, so the answer is false. The same question gives
  // true once the server below owns its name.
  EXPECT_EQ(call("plugin:notification|is_permission_granted", json::object()).value, false);
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> notices;
  FakeService server(
      "org.freedesktop.Notifications", "/org/freedesktop/Notifications", kNoticesXml,
      [&](const std::string& method, GVariant* params, const std::string&) -> GVariant* {
        if (method == "GetServerInformation")
          return g_variant_new("(ssss)", "fake", "Quenfold tests", "1", "1.2");
        if (method == "GetCapabilities") return g_variant_new_parsed("(['body'],)");
        if (method == "Notify") {
          const char *summary = nullptr, *body = nullptr;
          g_variant_get_child(params, 3, "&s", &summary);
          g_variant_get_child(params, 4, "&s", &body);
          std::lock_guard lock(mutex);
          notices.emplace_back(summary, body);
          return g_variant_new("(u)", 7u);
        }
        // Reached for CloseNotification, whose reply carries no arguments.
        return nullptr;
      });
  EXPECT_EQ(call("plugin:notification|is_permission_granted", json::object()).value, true);
  EXPECT_EQ(call("plugin:notification|request_permission", json::object()).value, "granted");
  Answer sent =
      call("plugin:notification|notify",
           {{"options",
             {{"title", "Auto-sync is on"},
              {"body", "Syncing every 5 minutes: North. Click the tray icon to stop."}}}});
  ASSERT_TRUE(sent.ok) << sent.value;
  // Declared after `server`, so the lock is released before the server's destructor joins its
  // thread. The other order could leave a handler waiting for the mutex during the join.
  std::lock_guard lock(mutex);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, "Auto-sync is on");
  EXPECT_EQ(notices[0].second, "Syncing every 5 minutes: North. Click the tray icon to stop.");
}

TEST_F(TrayTest, PhoneOnlyNoticeCommandsAnswerEmpty) {
  for (const char* name : {"get_active", "get_pending", "list_channels"})
    EXPECT_EQ(call(std::string("plugin:notification|") + name, json::object()).value,
              json::array());
  EXPECT_EQ(call("plugin:notification|cancel", json::object()).value, nullptr);
}

}  // namespace
}  // namespace quenfold::shell
