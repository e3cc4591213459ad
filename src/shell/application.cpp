#include "src/shell/application.h"

#include <fmt/core.h>

#include <string_view>
#include <vector>

#include "src/shell/asset_scheme.h"
#include "src/shell/icon_file.h"
#include "src/shell/runtime.h"
#include "src/shell/window_geometry.h"

namespace quenfold::shell {

namespace {

constexpr const char* kLabelKey = "quenfold-label";
Application* running = nullptr;
constexpr int kWindowIconSizes[] = {32, 64, 128};

// WebKit throttles and slows timers of pages it thinks nobody sees; auto-sync
// hides the window and must keep its timers on time.
constexpr std::string_view kHiddenPageThrottling[] = {
    "HiddenPageDOMTimerThrottling",
    "HiddenPageDOMTimerThrottlingAutoIncreases",
    "DOMTimersThrottling",
};

// A web process holding more of its own memory than this gives back what its
// caches and its allocator keep, once per check. WebKit starts that only past a
// third of its limit (1 GB); an idle page then keeps the allocator's free pages
// (2.4 MB of the signed-in home, measured; a still copy of it holds 26 MB in
// all). The strict policy, which throws compiled code away and collects,
// keeps WebKit's threshold, so a large sync is not slowed.
constexpr double kReleaseAboveMegabytes = 32;
// WebKit checks every 30 s: what start-up's last collections free would wait
// up to a minute. A check reads the process's memory map once.
constexpr double kCheckEverySeconds = 10;

// The configured size, made smaller on a screen whose work area is smaller.
WindowSize main_window_size(const context::MainWindowConfig& config) {
  const WindowSize wanted{config.width, config.height};
  const WindowSize least{config.min_width, config.min_height};
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return wanted;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return fixed_size_within({area.x, area.y, area.width, area.height, 1}, wanted, least);
}

std::string label_of(gpointer object) {
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(object), kLabelKey));
  return label ? label : "";
}

WebKitWebContext* make_web_context() {
  g_autofree char* data_dir =
      g_build_filename(g_get_user_data_dir(), "desktop.quenfold", "webview", nullptr);
  g_autofree char* cache_dir =
      g_build_filename(g_get_user_cache_dir(), "desktop.quenfold", "webview", nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  const double limit = webkit_memory_pressure_settings_get_memory_limit(pressure);
  const double strict = webkit_memory_pressure_settings_get_strict_threshold(pressure);
  if (limit > 0 && kReleaseAboveMegabytes / limit < strict)
    webkit_memory_pressure_settings_set_conservative_threshold(pressure,
                                                               kReleaseAboveMegabytes / limit);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kCheckEverySeconds);
  auto* web_context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  return web_context;
}

// The image in `bytes`, decoded; null when it cannot be.
GdkPixbuf* decode_image(std::string_view bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* image = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    image = gdk_pixbuf_loader_get_pixbuf(loader);
    if (image) g_object_ref(image);
  }
  g_object_unref(loader);
  return image;
}

// Every window shows the app's icon; without one they simply have none.
// Window managers draw it at 16 to 128 pixels; the 512-pixel image would go
// to the X server as a 2 MB property of every window, about 40 ms of showing
// each one. The icon file holds most of those sizes as they are: decoding
// the 512-pixel image to scale it down took about 6 ms of the start.
void set_default_icon(const context::AssetStore& assets) {
  auto file = assets.get("/icons/icon.ico");
  if (!file) return;
  const std::vector<IconImage> images = icon_images(*file);
  GList* icons = nullptr;
  for (int size : kWindowIconSizes) {
    const IconImage* image = icon_for_size(images, size);
    GdkPixbuf* decoded = image ? decode_image(image->bytes) : nullptr;
    if (!decoded) continue;
    if (image->size != size) {
      GdkPixbuf* scaled = gdk_pixbuf_scale_simple(decoded, size, size, GDK_INTERP_BILINEAR);
      g_object_unref(decoded);
      decoded = scaled;
    }
    if (decoded) icons = g_list_append(icons, decoded);
  }
  if (icons) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

Application::Application(context::Context context, Options options)
    : context_(std::move(context)), options_(options), web_context_(make_web_context()) {
  mark_main_thread();
  running = this;
  register_asset_scheme(web_context_, *context_.assets);
  set_default_icon(*context_.assets);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(&Application::on_automation_started), this);
  }
}

void Application::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                        gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(context::kProductName).c_str());
  webkit_application_info_set_version(info, 2, 1, 5);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Application::on_create_web_view), self);
}

WebKitWebView* Application::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  // The driver drives the main window itself; it never gets a window of its own.
  const auto* main = static_cast<Application*>(self)->windows_.find("main");
  return main ? main->view : nullptr;
}

Application* Application::instance() { return running; }

void Application::adopt_window(const std::string& label, GtkWindow* window, WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(window), kLabelKey, g_strdup(label.c_str()), g_free);
  g_object_set_data_full(G_OBJECT(view), kLabelKey, g_strdup(label.c_str()), g_free);
  g_signal_connect(window, "destroy", G_CALLBACK(&Application::on_window_destroy), this);
  windows_.add(label, {window, view});
}

Application::~Application() {
  if (running == this) running = nullptr;
  for (const auto& label : windows_.labels()) windows_.destroy(label);
  if (loop_) g_main_loop_unref(loop_);
  g_object_unref(web_context_);
}

std::string Application::asset_url(std::string_view page) {
  // The index page is the app's root: its router must see "/", not "/index.html".
  if (page == "index.html") page = "";
  return fmt::format("{}/{}", context::kAssetOrigin, page);
}

void Application::disable_background_throttling(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    std::string_view id = webkit_feature_get_identifier(feature);
    for (auto name : kHiddenPageThrottling) {
      if (id == name) webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

WebKitWebView* Application::open_main_window() {
  const auto& config = context_.main_window;
  const std::string label(config.label);

  WebKitSettings* settings = webkit_settings_new();
  if (!config.background_throttling) disable_background_throttling(settings);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "settings", settings, "is-controlled-by-automation",
                                            options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, std::string(config.title).c_str());
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_resizable(window, config.resizable);
  // A window that cannot be resized takes the size its content asks for.
  const WindowSize size = main_window_size(config);
  gtk_widget_set_size_request(GTK_WIDGET(view), size.width, size.height);
  gtk_window_set_default_size(window, size.width, size.height);
  if (config.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_object_set_data_full(G_OBJECT(window), kLabelKey, g_strdup(label.c_str()), g_free);
  g_object_set_data_full(G_OBJECT(view), kLabelKey, g_strdup(label.c_str()), g_free);
  g_signal_connect(view, "load-changed", G_CALLBACK(&Application::on_load_changed), this);
  g_signal_connect(window, "destroy", G_CALLBACK(&Application::on_window_destroy), this);
  windows_.add(label, {window, view});
  for (auto& hook : view_hooks_) hook(label, view);

  webkit_web_view_load_uri(view, asset_url(config.page).c_str());
  if (config.visible) gtk_widget_show_all(GTK_WIDGET(window));
  if (config.focused) gtk_window_present(window);
  return view;
}

int Application::run() {
  if (!loop_) loop_ = g_main_loop_new(nullptr, FALSE);
  open_main_window();
  for (auto& hook : ready_hooks_) hook();
  g_main_loop_run(loop_);
  for (auto& hook : exit_hooks_) hook();
  return exit_code_;
}

void Application::quit(int code) {
  exit_code_ = code;
  if (loop_) g_main_loop_quit(loop_);
}

void Application::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* app = static_cast<Application*>(self);
  const std::string label = label_of(view);
  for (auto& hook : app->page_load_hooks_) hook(label, event);
}

void Application::on_window_destroy(GtkWidget* widget, gpointer self) {
  auto* app = static_cast<Application*>(self);
  const std::string label = label_of(widget);
  app->windows_.remove(label);
  for (auto& hook : app->destroyed_hooks_) hook(label);
  // With no window left the program ends.
  if (app->windows_.empty()) app->quit();
}

}  // namespace quenfold::shell
