// The tray plug-in: a StatusNotifierItem of our own over GDBus, so that a
// click on the icon reaches the page (a left click as button "Left", state
// "Up"). Each icon has its own bus connection, name and object.
#include <fmt/core.h>
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "src/common/json_decode.h"
#include "src/platform/os_error.h"
#include "src/shell/native_image.h"
#include "src/shell/plugins.h"

namespace quenfold::shell {

namespace {

using nlohmann::json;

// Several icons can share this path because each one exports it on a connection of its own.
constexpr const char* kItemPath = "/StatusNotifierItem";
// GDBus checks incoming calls and property reads against this description before the callbacks see
// them. start() exports its first interface, and a property added here also needs a branch in
// on_property.
constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// Used for the bus names and, without being advanced, for the default icon ids.
std::atomic<uint32_t> next_serial{1};

// ARGB32 in network byte order, as the item's IconPixmap wants it.
GVariant* pixmap_of(GdkPixbuf* pixbuf) {
  // With no pixbuf the builder stays empty, and the result is a valid array with no images. The
  // returned variant is floating, so whoever receives it takes ownership.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (pixbuf) {
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
    // The cast comes first so that the product is computed in size_t and not in int.
    std::string argb(static_cast<size_t>(w) * h * 4, '\0');
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Source rows may be padded, so they advance by stride, while the output is packed. In an
        // image 4 pixels wide, the pixel at x=1, y=2 goes to byte (2*4+1)*4 = 36.
        const guchar* p = px + y * stride + x * channels;
        char* out = &argb[(static_cast<size_t>(y) * w + x) * 4];
        // Alpha leads, and an image without an alpha channel counts as opaque. The RGB pixel 10,
        // 20, 30 becomes the bytes 255, 10, 20, 30.
        out[0] = static_cast<char>(channels == 4 ? p[3] : 255);
        out[1] = static_cast<char>(p[0]);
        out[2] = static_cast<char>(p[1]);
        out[3] = static_cast<char>(p[2]);
      }
    }
    // The variant copies the bytes, so argb may go out of scope, and the builder takes over the
    // floating reference.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", w, h, bytes);
  }
  return g_variant_builder_end(&list);
}

// One icon on the session bus. The setters work before start(), when they only store values, and
// after it, when they also notify the tray. GDBus holds a bare pointer to the object, so it must
// be unregistered before it is destroyed, which close() sees to.
class TrayIcon : public Resources::Resource {
 public:
  TrayIcon(std::string id, Channel handler) : id_(std::move(id)), handler_(std::move(handler)) {}
  // The icon leaves the tray when its last shared pointer goes, because the bus gives up the name
  // of a closed connection.
  ~TrayIcon() override { close(); }

  const std::string& id() const { return id_; }

  // The order matters: the object is exported before the name is taken, and the watcher hears of
  // the name last, since the tray may read the properties as soon as it knows the item. Each
  // failing step goes through fail(), which undoes the earlier ones.
  std::expected<void, std::string> start() {
    GError* error = nullptr;
    // A connection is opened by address because g_bus_get_sync would return the one shared by the
    // whole process, which close() could not shut for one icon alone.
    g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address)
      connection_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    // Covers both a missing address and a failed connection; error comes from whichever step
    // failed.
    if (!connection_) return fail("there is no session bus", error);

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &TrayIcon::on_method, &TrayIcon::on_property, nullptr, {}};
    // An id of 0 means failure, which is why registration_ uses 0 for "not registered". The
    // registration keeps its own reference to the interface description, so the node can be
    // released right after.
    registration_ = g_dbus_connection_register_object(connection_, kItemPath, node->interfaces[0],
                                                      &vtable, this, nullptr, &error);
    g_dbus_node_info_unref(node);
    if (!registration_) return fail("the tray icon could not be exported", error);

    // The process id and serial keep names apart between processes and between icons: process 4321
    // with serial 2 gives "org.kde.StatusNotifierItem-4321-2".
    bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), next_serial++);
    // A synchronous call: the calling thread waits up to 2 seconds here and up to 3 seconds for
    // the watcher below.
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", bus_name_.c_str(), 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (!owned) return fail("the tray icon's bus name could not be taken", error);
    g_variant_unref(owned);

    // NO_AUTO_START makes the call fail when no watcher is running, instead of asking the bus to
    // launch one.
    GVariant* registered = g_dbus_connection_call_sync(
        connection_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000,
        nullptr, &error);
    if (!registered)
      return fail("no system tray is available (no StatusNotifierWatcher answers)", error);
    g_variant_unref(registered);
    return {};
  }

  // The icon takes its own reference, so the caller keeps and releases its own. Null removes the
  // image, and IconPixmap then reads as an empty list.
  void set_icon(GdkPixbuf* pixbuf) {
    update([&] {
      if (icon_) g_object_unref(icon_);
      icon_ = pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
    });
    // Sent after the lock is released. The signal carries no image; it prompts the tray to read
    // IconPixmap again through on_property, which takes the same mutex.
    signal("NewIcon", nullptr);
  }
  void set_tooltip(std::string text) {
    update([&] { tooltip_ = std::move(text); });
    signal("NewToolTip", nullptr);
  }
  void set_title(std::string text) {
    update([&] { title_ = std::move(text); });
    signal("NewTitle", nullptr);
  }
  void set_visible(bool visible) {
    update([&] { visible_ = visible; });
    // Unlike the other change signals, this one carries the new value. A hidden icon stays
    // registered and reports itself as "Passive".
    signal("NewStatus", g_variant_new("(s)", visible ? "Active" : "Passive"));
  }

 private:
  // Runs the change under the mutex that on_property takes. The mutex is not recursive, so the
  // change must not call another setter.
  template <class F>
  void update(F change) {
    std::lock_guard lock(mutex_);
    change();
  }

  // Takes ownership of error and copies its message before freeing it. A null error leaves just
  // the text of what failed.
  std::expected<void, std::string> fail(const std::string& what, GError* error) {
    std::string text = error ? fmt::format("{}: {}", what, error->message) : what;
    if (error) g_error_free(error);
    close();
    return std::unexpected(text);
  }

  // Can run twice, as after a failed start() followed by the destructor: each handle is cleared
  // once released. Unregistering comes before the connection is dropped, because it needs the
  // connection.
  void close() {
    if (connection_) {
      if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
      registration_ = 0;
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      connection_ = nullptr;
    }
    if (icon_) g_object_unref(icon_);
    icon_ = nullptr;
  }

  // Before start() there is nobody to notify, and the stored values are read once the item is
  // registered. Emitting consumes the floating args, so the path without a connection has to sink
  // and release them itself.
  void signal(const char* name, GVariant* args) {
    if (connection_)
      g_dbus_connection_emit_signal(connection_, nullptr, kItemPath, "org.kde.StatusNotifierItem",
                                    name, args, nullptr);
    else if (args)
      g_variant_unref(g_variant_ref_sink(args));
  }

  // D-Bus reports a click as a single call, so both halves are sent, "Down" first. The item is not
  // told where its icon is drawn, so the rectangle has no size and sits at the click position.
  void click(const char* button, int x, int y) {
    for (const char* state : {"Down", "Up"}) {
      handler_.send(
          {{"type", "Click"},
           {"id", id_},
           {"position", {{"x", x}, {"y", y}}},
           {"rect", {{"position", {{"x", x}, {"y", y}}}, {"size", {{"width", 0}, {"height", 0}}}}},
           {"button", button},
           {"buttonState", state}});
    }
  }

  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<TrayIcon*>(self);
    int x = 0, y = 0;
    // The type check keeps Scroll, whose arguments are an integer and a string, from being read as
    // coordinates. Scroll sends the page nothing but still gets its reply.
    if (g_variant_is_of_type(params, G_VARIANT_TYPE("(ii)"))) g_variant_get(params, "(ii)", &x, &y);
    if (std::string_view(method) == "Activate") tray->click("Left", x, y);
    if (std::string_view(method) == "SecondaryActivate") tray->click("Middle", x, y);
    if (std::string_view(method) == "ContextMenu") tray->click("Right", x, y);
    // Each method is answered, or the caller would wait until its timeout. This also gives up the
    // invocation, which must not be used afterwards.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*,
                               const char* name, GError**, gpointer self) {
    auto* tray = static_cast<TrayIcon*>(self);
    // Held for the whole read, so that a setter cannot release icon_ while pixmap_of is copying
    // its pixels.
    std::lock_guard lock(tray->mutex_);
    const std::string_view p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(tray->id_.c_str());
    if (p == "Title") return g_variant_new_string(tray->title_.c_str());
    if (p == "Status") return g_variant_new_string(tray->visible_ ? "Active" : "Passive");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string("");
    if (p == "IconPixmap") return pixmap_of(tray->icon_);
    // Tells the tray to send Activate on a left click instead of treating the item as a menu.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    // The property's type demands a valid object path. Nothing is exported at this one; a right
    // click arrives through ContextMenu.
    if (p == "Menu") return g_variant_new_object_path("/NO_DBUSMENU");
    // The fields are icon name, icon images, title and description; the tooltip text goes in as
    // the title.
    if (p == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", pixmap_of(nullptr), tray->tooltip_.c_str(), "");
    return nullptr;
  }

  // Never changes after construction, so click() reads it without the lock.
  const std::string id_;
  Channel handler_;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  std::string bus_name_;
  // Guards the four fields below between the setters and on_property.
  std::mutex mutex_;
  GdkPixbuf* icon_ = nullptr;
  std::string tooltip_;
  std::string title_;
  bool visible_ = true;
};

// The icons by their page-given id, beside their resource ids.
struct TrayTable {
  std::mutex mutex;
  // Holds resource ids and not pointers, so an entry does not keep its icon alive and can outlast
  // it; live_rid() drops such entries. Where both locks are needed, this mutex is taken before the
  // resource table's.
  std::map<std::string, uint32_t> by_id;
};
TrayTable& trays() {
  // Lives as long as the process: threads still running at exit may use it.
  static auto* t = new TrayTable;
  return *t;
}

// Gives null for a rid that does not decode, is unknown or belongs to another kind of resource.
// The shared pointer keeps the icon alive while a command uses it, even if it is closed meanwhile.
std::shared_ptr<TrayIcon> tray_of(const json& args) {
  auto rid = common::decode_u32(member(args, "rid"));
  return rid ? std::dynamic_pointer_cast<TrayIcon>(resources().get(*rid)) : nullptr;
}

std::optional<uint32_t> live_rid(const std::string& id) {
  std::lock_guard lock(trays().mutex);
  auto it = trays().by_id.find(id);
  if (it == trays().by_id.end()) return std::nullopt;
  if (!std::dynamic_pointer_cast<TrayIcon>(resources().get(it->second))) {
    trays().by_id.erase(it);  // closed through the resources plug-in
    return std::nullopt;
  }
  return it->second;
}

std::expected<json, std::string> run(const std::string& command, const Call& call) {
  const json& args = *QUENFOLD_TRY(object_args(call));
  if (command == "new") {
    const json& options = member(args, "options");
    const json& handler = member(args, "handler");
    // A missing or malformed handler is no error: the icon is still made, with a default channel.
    Channel channel;
    if (handler.is_object() && handler.contains("__channel__") &&
        handler["__channel__"].is_number_unsigned() && call.open_channel)
      channel = call.open_channel(handler["__channel__"].get<uint64_t>());
    // The serial is only read here and start() takes it for the bus name, so with the counter at 3
    // the id is "tray-3" and, if no other icon starts in between, the bus name ends in "-3".
    std::string id = options.is_object() && member(options, "id").is_string()
                         ? options["id"].get<std::string>()
                         : fmt::format("tray-{}", next_serial.load());
    auto tray = std::make_shared<TrayIcon>(id, channel);
    if (!options.is_null() && !options.is_object())
      return std::unexpected("invalid args `options`: expected an object");
    if (!member(options, "icon").is_null()) {
      // An icon that is not an unsigned number is looked up as 0, finds nothing and ends in the
      // same error as an unknown id.
      auto image = std::dynamic_pointer_cast<ImageResource>(resources().get(
          options["icon"].is_number_unsigned() ? options["icon"].get<uint32_t>() : 0));
      if (!image) return std::unexpected("invalid args `icon`: expected an image id");
      tray->set_icon(image->pixbuf);
    }
    // The properties are set before start(), so the tray's first read already finds them.
    if (member(options, "tooltip").is_string()) tray->set_tooltip(options["tooltip"]);
    if (member(options, "title").is_string()) tray->set_title(options["title"]);
    // On failure the only reference to the icon is dropped on return, and neither table has heard
    // of it.
    QUENFOLD_TRY(tray->start());
    uint32_t rid = resources().add(tray);
    std::lock_guard lock(trays().mutex);
    // A repeated id now points to the newer icon; the older one stays open and can be reached by
    // its rid.
    trays().by_id[id] = rid;
    return json::array({rid, id});
  }
  if (command == "get_by_id" || command == "remove_by_id") {
    std::string id = QUENFOLD_TRY(string_arg(call, "id"));
    auto rid = live_rid(id);
    if (command == "get_by_id") return rid ? json(*rid) : json(nullptr);
    if (!rid) return false;
    // live_rid() has released this mutex by now; locking it around that call would deadlock.
    std::lock_guard lock(trays().mutex);
    trays().by_id.erase(id);
    return resources().close(*rid);
  }
  // Names with no meaning here (macOS templates, menus on left click, temp icons).
  if (command == "set_icon_as_template" || command == "set_show_menu_on_left_click" ||
      command == "set_temp_dir_path" || command == "set_icon_with_as_template" ||
      command == "set_menu")
    return nullptr;
  auto tray = tray_of(args);
  if (!tray) return std::unexpected("no tray icon with that id");
  if (command == "set_icon") {
    // A missing icon and an explicit null both clear the image.
    if (member(args, "icon").is_null()) {
      tray->set_icon(nullptr);
      return nullptr;
    }
    std::shared_ptr<ImageResource> image = QUENFOLD_TRY(image_arg(call, "icon"));
    tray->set_icon(image->pixbuf);
    return nullptr;
  }
  if (command == "set_tooltip" || command == "set_title") {
    const json& text = member(args, command == "set_title" ? "title" : "tooltip");
    // Anything but a string clears the text.
    std::string value = text.is_string() ? text.get<std::string>() : "";
    command == "set_title" ? tray->set_title(value) : tray->set_tooltip(value);
    return nullptr;
  }
  if (command == "set_visible") {
    const json& visible = member(args, "visible");
    // A missing or null value shows the icon; anything else except true hides it, even the string
    // "true".
    tray->set_visible(visible.is_null() || visible == json(true));
    return nullptr;
  }
  return std::unexpected(fmt::format("Command {} not allowed by ACL", call.name));
}

}  // namespace

void install_tray_plugin(Bridge& bridge) {
  // Runs on the thread that delivers the call, and GDBus later delivers the clicks and property
  // reads to the main context that was that thread's default in start().
  bridge.add_plugin("tray", [](const std::string& command, Call call) {
    auto result = run(command, call);
    call.resolver.settle(result);
  });
}

}  // namespace quenfold::shell
