#include "src/main/app_main.h"

#include <fmt/core.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "context/app_config.h"
#include "context/context.h"
#include "context/settings.h"
#include "src/iterate/review_session.h"
#include "src/iterate/review_start.h"
#include "src/main/command_table.h"
#include "src/platform/folders.h"
#include "src/platform/graphics.h"
#include "src/platform/process.h"
#include "src/platform/program_lookup.h"
#include "src/platform/self_exec.h"
#include "src/platform/single_instance.h"
#include "src/platform/token_protector.h"
#include "src/pty/terminals.h"
#include "src/shell/application.h"
#include "src/shell/bridge.h"
#include "src/shell/plugin_deep_link.h"
#include "src/shell/plugin_event.h"
#include "src/shell/plugins.h"
#include "src/shell/runtime.h"
#include "src/shell/updater.h"

namespace quenfold::app {

namespace {

// Start-up decodes every asset the page loads, one whole file at a time; the
// allocator keeps the pages that freed unless asked to give them back (about
// 3 MB of the idle process, measured). By then the page has asked for what
// its first screen shows.
constexpr guint kTrimAfterLoadSeconds = 5;

// Sign-in and chat windows live only as long as the main window.
bool is_child_window(const std::string& label) {
  return label == "chat" || (label.size() >= 7 && label.starts_with("sign-in"));
}

// Once this is the app's only copy: what an earlier run, perhaps killed, left.
void tidy_after_earlier_runs() {
  (void)platform::make_private_folder(platform::app_data_folder());
  (void)platform::make_private_folder(shell::folders().app_config);
  shell::remove_stale_write_files(platform::app_data_folder());
  shell::remove_stale_write_files(shell::folders().app_config);
  shell::Runtime::get().spawn(iterate::end_leftover_reviews());
}

constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A signal's sources, so the first signal can take them all away.
struct SignalExit {
  shell::Application* application = nullptr;
  std::vector<guint> sources;
};

gboolean on_exit_signal(gpointer data) {
  auto* ending = static_cast<SignalExit*>(data);
  // The exit below may wait on what will not end: a second signal ends the
  // app at once.
  for (guint source : std::exchange(ending->sources, {})) g_source_remove(source);
  for (int number : kExitSignals) ::signal(number, SIG_DFL);
  // As Quit does: the main window closes, the others go with it, and the
  // exit hooks end the review browser and the terminals.
  if (ending->application->windows().find("main")) {
    ending->application->windows().destroy("main");
  } else {
    ending->application->quit(0);
  }
  return G_SOURCE_REMOVE;
}

// A log-out, a shut-down or `kill` ends the app as Quit does, not as a kill
// would: the review browser and every terminal job would go on running.
// Agent runs outlive the app either way.
void end_on_signals(shell::Application& application) {
  static SignalExit ending;
  ending.application = &application;
  for (int number : kExitSignals) {
    ending.sources.push_back(g_unix_signal_add(number, &on_exit_signal, &ending));
  }
}

// Telling the desktop that the app opens its links reads the entry of every
// installed program: not before the window's first frame. Once the main
// page has loaded, and a second later, when the frame has been drawn and
// the interface has started.
constexpr guint kRegisterLinksAfterLoadSeconds = 1;

void register_links_after_load(shell::Application& application, shell::DeepLinks& links) {
  application.add_page_load_hook(
      [&links, asked = false](const std::string& label, WebKitLoadEvent event) mutable {
        if (asked || label != "main" || event != WEBKIT_LOAD_FINISHED) return;
        asked = true;
        g_timeout_add_seconds(
            kRegisterLinksAfterLoadSeconds,
            [](gpointer data) {
              static_cast<shell::DeepLinks*>(data)->register_handler();
              return G_SOURCE_REMOVE;
            },
            &links);
      });
}

}  // namespace

void install_shell(shell::Application& application, shell::Bridge& bridge) {
  shell::events().install(bridge);
  const shell::Folders& folders = shell::folders();
  auto checker = shell::PermissionChecker::build(application.context().grants, folders);
  if (!checker) {
    // The grants are built in: a bad one is a broken build.
    fmt::print(stderr, "the permission grants failed to compile: {}\n", checker.error());
    std::abort();
  }
  auto shared = std::make_shared<const shell::PermissionChecker>(std::move(*checker));
  bridge.set_plugin_gate(shell::permission_gate(shared));
  shell::install_fs_plugin(bridge, shared, folders);
  shell::install_path_plugin(bridge, folders);
  shell::install_os_plugin(bridge);
  shell::install_app_plugin(bridge);
  shell::install_window_plugin(bridge, application);
  shell::install_process_plugin(bridge, application);
  shell::install_resources_plugin(bridge);
  shell::install_http_plugin(bridge, shared);
  shell::install_opener_plugin(bridge, shared, &platform::resolve_program);
  shell::install_image_plugin(bridge);
  shell::install_menu_plugin(bridge);
  shell::install_tray_plugin(bridge);
  shell::install_notification_plugin(bridge);
  shell::install_updater_plugin(bridge, shell::UpdaterConfig::from_settings());
  shell::install_secrets_plugin(bridge, platform::user_token_protector());
  application.add_view_created_hook([&bridge](const std::string& label, WebKitWebView* view) {
    if (label != "main") return;
    bridge.attach(view, label);
    shell::add_opener_page_script(view);
    shell::keep_view_on_app_scheme(view);
  });
  application.add_page_load_hook([&bridge](const std::string& label, WebKitLoadEvent event) {
    if (label == "main" && event == WEBKIT_LOAD_FINISHED) {
      g_timeout_add_seconds(
          kTrimAfterLoadSeconds,
          [](gpointer) {
            malloc_trim(0);
            return G_SOURCE_REMOVE;
          },
          nullptr);
    }
    if (label != "main" || event != WEBKIT_LOAD_STARTED) return;
    // A new page in the main window: the old page's channels and listeners go.
    bridge.page_started(label);
    shell::events().reset();
    shell::cancel_http_requests();
    shell::close_fs_handles();
    pty::close_all_terminals();
  });
  application.add_window_destroyed_hook([&application](const std::string& label) {
    if (label != "main") return;
    for (const auto& other : application.windows().labels()) {
      if (is_child_window(other)) application.windows().destroy(other);
    }
  });
  // The review browser goes first, then the terminals.
  application.add_exit_hook([] { iterate::iterate_shutdown(); });
  application.add_exit_hook([] { pty::close_all_terminals(); });
}

void on_second_instance(shell::Application& application) {
  if (const auto* main = application.windows().find("main")) {
    gtk_widget_show(GTK_WIDGET(main->window));
    gtk_window_present(main->window);
  }
  shell::events().emit("app-reopen", nullptr);
}

int app_main(int argc, char** argv) {
  // A closed pipe of a child must not end the program.
  platform::ignore_sigpipe();
  // Skia rasterises on the CPU: the web process then holds no GPU surfaces
  // for the page's tiles, which is most of its idle memory here. Set before
  // WebKit reads it and before any thread runs; a value the user chose stays.
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  // Without a graphics card WebKit's compositing runs its GL on the CPU: a
  // pool of llvmpipe threads composites every frame, a typed key's echo waits
  // behind them, and the layers' textures hold about 60 MB of the web
  // process. There the page is painted without compositing; the terminal
  // keeps its DOM renderer on such a machine anyway.
  if (!platform::has_graphics_card()) setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  g_set_prgname(std::string(context::kIdentifier).c_str());
  g_set_application_name(std::string(context::kProductName).c_str());

  // Before anything else: a second start only hands its arguments over.
  platform::SecondStart self;
  self.cwd = std::filesystem::current_path().string();
  self.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::unique_ptr<platform::InstanceGuard> guard;
  auto claim = platform::claim_instance(platform::instance_folder(), self);
  if (!claim) {
    fmt::print(stderr, "Quenfold Studio could not check for a running copy of itself: {}\n",
               claim.error().text());
  } else if (std::holds_alternative<platform::SecondStart>(*claim)) {
    // Without a word a start that opens no window looks like a failed one.
    fmt::print(stderr, "Quenfold Studio is already running: its window is in front.\n");
    return 0;
  } else {
    guard = std::move(std::get<std::unique_ptr<platform::InstanceGuard>>(*claim));
  }

  auto store = std::make_unique<const context::AssetStore>();
  context::Context context = context::build_context_on_thread(std::move(store));

  if (!gtk_init_check(&argc, &argv)) {
    fmt::print(stderr, "Quenfold Studio needs a graphical desktop session (no display found).\n");
    return 1;
  }
  shell::Application::Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  shell::Application application(std::move(context), options);
  shell::Bridge bridge(&invoke_handler);
  install_shell(application, bridge);
  end_on_signals(application);
  if (guard) tidy_after_earlier_runs();

  shell::DeepLinks deep_links(context::settings()["deepLink"]["schemes"]);
  deep_links.install(bridge);
  register_links_after_load(application, deep_links);
  deep_links.take_arguments(self.args);
  if (guard) {
    guard->listen([&](platform::SecondStart start) {
      shell::post_to_main([&application, &deep_links, start = std::move(start)] {
        deep_links.take_arguments(start.args);
        on_second_instance(application);
      });
    });
  }
  // Known before an update can replace the file behind /proc/self/exe.
  const std::filesystem::path executable = platform::running_executable();
  int code = application.run();
  if (guard) guard->release();
  if (shell::restart_requested()) {
    std::vector<std::string> args(argv, argv + argc);
    if (args.empty()) args.push_back(executable.string());
    platform::OsError failed = platform::replace_process(executable, args);
    fmt::print(stderr, "Quenfold Studio could not start again: {}\n", failed.text());
    return 1;
  }
  return code;
}

}  // namespace quenfold::app
