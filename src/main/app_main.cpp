#include "src/main/app_main.h"

#include <fmt/core.h>
#include <gtk/gtk.h>

#include <csignal>
#include <memory>
#include <string_view>

#include "context/app_config.h"
#include "context/context.h"
#include "src/main/command_table.h"
#include "src/shell/application.h"
#include "src/shell/bridge.h"
#include "src/shell/plugin_event.h"

namespace quenfold::app {

namespace {

// Sign-in and chat windows live only as long as the main window.
bool is_child_window(const std::string& label) {
  return label == "chat" || (label.size() >= 7 && label.starts_with("sign-in"));
}

}  // namespace

void install_shell(shell::Application& application, shell::Bridge& bridge) {
  shell::events().install(bridge);
  application.add_view_created_hook([&bridge](const std::string& label, WebKitWebView* view) {
    if (label == "main") bridge.attach(view, label);
  });
  application.add_page_load_hook([&bridge](const std::string& label, WebKitLoadEvent event) {
    if (label != "main" || event != WEBKIT_LOAD_STARTED) return;
    // A new page in the main window: the old page's channels and listeners go.
    bridge.page_started(label);
    shell::events().reset();
  });
  application.add_window_destroyed_hook([&application](const std::string& label) {
    if (label != "main") return;
    for (const auto& other : application.windows().labels()) {
      if (is_child_window(other)) application.windows().destroy(other);
    }
  });
}

int app_main(int argc, char** argv) {
  // A closed pipe of a child must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  g_set_prgname(std::string(context::kIdentifier).c_str());
  g_set_application_name(std::string(context::kProductName).c_str());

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
  return application.run();
}

}  // namespace quenfold::app
