#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "context/context.h"
#include "src/shell/window_registry.h"

namespace quenfold::shell {

// The desktop shell: one GTK window and web view per label, the asset scheme,
// and the hooks through which subsystems follow the life of windows and of
// the process. Everything here runs on the GTK main thread.
class Application {
 public:
  using PageLoadHook = std::function<void(const std::string& label, WebKitLoadEvent event)>;
  using WindowHook = std::function<void(const std::string& label)>;
  using Hook = std::function<void()>;
  using ViewHook = std::function<void(const std::string& label, WebKitWebView* view)>;

  struct Options {
    // Let WebKitWebDriver drive the main window (end-to-end tests only).
    bool automation = false;
  };

  // gtk_init must have run.
  explicit Application(context::Context context) : Application(std::move(context), Options{}) {}
  Application(context::Context context, Options options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs for a new view before it loads its first page.
  void add_view_created_hook(ViewHook hook) { view_hooks_.push_back(std::move(hook)); }
  void add_page_load_hook(PageLoadHook hook) { page_load_hooks_.push_back(std::move(hook)); }
  void add_window_destroyed_hook(WindowHook hook) { destroyed_hooks_.push_back(std::move(hook)); }
  void add_ready_hook(Hook hook) { ready_hooks_.push_back(std::move(hook)); }
  void add_exit_hook(Hook hook) { exit_hooks_.push_back(std::move(hook)); }

  // Opens the configured main window and runs the event loop until no window
  // is left, then runs the exit hooks. Returns the process exit code.
  int run();
  // Ends the event loop; the exit hooks still run.
  void quit();

  // Creates the main window without running the loop (run() calls it).
  WebKitWebView* open_main_window();

  WindowRegistry& windows() { return windows_; }
  WebKitWebContext* web_context() const { return web_context_; }
  const context::Context& context() const { return context_; }

  // The page's address for an asset path, e.g. "quenfold://localhost/index.html".
  static std::string asset_url(std::string_view page);

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_window_destroy(GtkWidget* widget, gpointer self);
  void disable_background_throttling(WebKitSettings* settings);
  static void on_automation_started(WebKitWebContext* web_context, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer self);

  context::Context context_;
  Options options_;
  WebKitWebContext* web_context_ = nullptr;
  WindowRegistry windows_;
  GMainLoop* loop_ = nullptr;
  std::vector<ViewHook> view_hooks_;
  std::vector<PageLoadHook> page_load_hooks_;
  std::vector<WindowHook> destroyed_hooks_;
  std::vector<Hook> ready_hooks_;
  std::vector<Hook> exit_hooks_;
};

}  // namespace quenfold::shell
