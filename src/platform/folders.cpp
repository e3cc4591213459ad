#include "src/platform/folders.h"

#include <glib.h>

namespace quenfold::platform {

std::expected<std::filesystem::path, std::string> home_folder() {
  const char* home = g_get_home_dir();
  if (home == nullptr || *home == '\0') return std::unexpected("unknown path");
  return std::filesystem::path(home);
}

std::filesystem::path app_data_folder() {
  return std::filesystem::path(g_get_user_data_dir()) / "desktop.quenfold";
}

std::filesystem::path config_folder() { return g_get_user_config_dir(); }

}  // namespace quenfold::platform
