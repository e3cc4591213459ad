/*
 * Answers the page's window commands by calling GTK and GDK on the window that the call names. The
 * handler at the end finds that window, deals itself with the two commands that need further
 * arguments, and passes the rest to run(), whose result settles the call. Nothing is stored
 * between calls: each answer is read from the toolkit at that moment. GTK is called directly on
 * the delivering thread, so calls must arrive on GTK's main thread.
 */
#include <fmt/core.h>
#include <gtk/gtk.h>

#include "src/shell/plugins.h"

namespace quenfold::shell {

namespace {

using nlohmann::json;

// GDK measures in application pixels, and the page gets device pixels: a 1920 by 1080 area at
// scale 2 is reported as 3840 by 2160. No monitor gives JSON null.
json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? json(model) : json(nullptr)},
          {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
          {"size", {{"width", area.width * scale}, {"height", area.height * scale}}},
          {"scaleFactor", scale}};
}

// Starts a move as if the title bar were pressed where the pointer is.
bool begin_drag(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Button 1 is the left button, the one a title bar is dragged with. The position is in root
  // window coordinates, as gdk_device_get_position returns it.
  gtk_window_begin_move_drag(window, 1, x, y, gtk_get_current_event_time());
  return true;
}

std::expected<json, std::string> run(const std::string& command, GtkWindow* window,
                                     const std::string& label, Application& application) {
  GtkWidget* widget = GTK_WIDGET(window);
  int scale = gtk_widget_get_scale_factor(widget);
  // Turns GTK's application pixels into device pixels under the given key names: 800 by 600 at
  // scale 2 becomes width 1600 and height 1200.
  auto physical = [scale](int a, int b, const char* ka, const char* kb) {
    return json{{ka, a * scale}, {kb, b * scale}};
  };
  // Goes through the window list by label, so the list can drop its entry as well. The window
  // pointer must not be used after this.
  if (command == "close") {
    application.windows().destroy(label);
    return nullptr;
  }
  // The GTK calls return nothing, so the comma operator supplies the null result.
  if (command == "hide") return gtk_widget_hide(widget), json(nullptr);
  if (command == "show") return gtk_widget_show(widget), json(nullptr);
  if (command == "set_focus") return gtk_window_present(window), json(nullptr);
  if (command == "minimize") return gtk_window_iconify(window), json(nullptr);
  if (command == "maximize") return gtk_window_maximize(window), json(nullptr);
  if (command == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
    return nullptr;
  }
  if (command == "start_dragging") {
    if (!begin_drag(window)) return std::unexpected("no pointer to drag with");
    return nullptr;
  }
  if (command == "is_visible") return json(gtk_widget_get_visible(widget) != FALSE);
  if (command == "is_focused") return json(gtk_window_is_active(window) != FALSE);
  if (command == "is_maximized") return json(gtk_window_is_maximized(window) != FALSE);
  if (command == "is_minimized") {
    // A widget has no GdkWindow until it is realized; such a window counts as not minimized. The
    // fullscreen and always-on-top queries work the same way.
    GdkWindow* gdk = gtk_widget_get_window(widget);
    return json(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED));
  }
  if (command == "is_fullscreen") {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    return json(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN));
  }
  if (command == "is_decorated") return json(gtk_window_get_decorated(window) != FALSE);
  if (command == "is_resizable") return json(gtk_window_get_resizable(window) != FALSE);
  if (command == "is_closable") return json(gtk_window_get_deletable(window) != FALSE);
  // GTK keeps no separate maximizable property, so this follows whether the window can be resized.
  if (command == "is_maximizable") return json(gtk_window_get_resizable(window) != FALSE);
  if (command == "is_minimizable") return json(true);
  if (command == "is_enabled") return json(gtk_widget_get_sensitive(widget) != FALSE);
  if (command == "is_always_on_top") {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    return json(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE));
  }
  if (command == "title") {
    // GTK returns null for a window whose title was never set, and a JSON string cannot be built
    // from a null pointer.
    const char* title = gtk_window_get_title(window);
    return json(title ? title : "");
  }
  if (command == "scale_factor") return json(scale);
  // Both names get the same answer, from one GTK call; the position commands below do likewise.
  if (command == "inner_size" || command == "outer_size") {
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    return physical(w, h, "width", "height");
  }
  if (command == "inner_position" || command == "outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    return physical(x, y, "x", "y");
  }
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (command == "current_monitor") {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // A window that is not realized is on no monitor yet, so the answer is null.
    return monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr);
  }
  // GDK may have no primary monitor to name, in which case the page gets null.
  if (command == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
  if (command == "available_monitors") {
    json list = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return list;
  }
  if (command == "cursor_position") {
    GdkSeat* seat = gdk_display_get_default_seat(display);
    // Without a seat or a pointer the position stays 0, 0 and no error is raised.
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return physical(x, y, "x", "y");
  }
  if (command == "get_all_windows") return json(application.windows().labels());
  if (command == "theme") {
    // Must be a gboolean, because g_object_get writes one through this untyped pointer; a C++ bool
    // would be too small.
    gboolean dark = FALSE;
    // Reads the application's preference for a dark variant, not the theme's name, so a theme that
    // is dark by itself still gives "light".
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return json(dark ? "dark" : "light");
  }
  if (command == "activity_name" || command == "scene_identifier")
    return std::unexpected(fmt::format("{} is not supported on this platform", command));
  // run() does not receive the call, so the full command name is put together here, for example
  // "plugin:window|zoom".
  return std::unexpected(fmt::format("Command plugin:window|{} not allowed by ACL", command));
}

}  // namespace

void install_window_plugin(Bridge& bridge, Application& application) {
  bridge.add_plugin("window", [&application](const std::string& command, Call call) {
    // The window the call's "label" names, else the caller's own.
    std::string label = call.window;
    if (call.args && call.args->is_object()) {
      // An absent label falls back to the caller's own window, but one of the wrong type is an
      // error, so a malformed call never acts on the caller's window by mistake.
      if (auto named = call.args->find("label"); named != call.args->end()) {
        if (!named->is_string()) return call.resolver.reject("invalid args `label`: not a string");
        label = named->get<std::string>();
      }
    }
    const auto* found = application.windows().find(label);
    // A listed entry may have no GTK window; both cases are refused here, so the code below can
    // rely on the pointer.
    if (!found || !found->window) {
      call.resolver.reject(fmt::format("window not found: {}", label));
      return;
    }
    // Handled before run() because these two read more of the arguments, which run() is not given.
    if (command == "set_title" || command == "monitor_from_point") {
      if (command == "set_title") {
        auto title = string_arg(call, "value");
        if (!title) return call.resolver.reject(title.error());
        gtk_window_set_title(found->window, title->c_str());
        return call.resolver.resolve(nullptr);
      }
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(found->window));
      double x = 0, y = 0;
      if (call.args && call.args->is_object()) {
        x = call.args->value("x", 0.0);
        y = call.args->value("y", 0.0);
      }
      // The fractions are cut off, so 1919.8 becomes 1919. For a point outside the monitors GDK
      // picks one close to it.
      return call.resolver.resolve(
          monitor_json(gdk_display_get_monitor_at_point(display, int(x), int(y))));
    }
    auto result = run(command, found->window, label, application);
    call.resolver.settle(result);
  });
}

}  // namespace quenfold::shell
