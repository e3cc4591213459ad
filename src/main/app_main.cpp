#include "src/main/app_main.h"

#include <fmt/core.h>
#include <gtk/gtk.h>

#include <csignal>
#include <memory>

#include "context/app_config.h"
#include "context/context.h"
#include "src/shell/application.h"

namespace quenfold::app {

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
  shell::Application application(std::move(context));
  return application.run();
}

}  // namespace quenfold::app
