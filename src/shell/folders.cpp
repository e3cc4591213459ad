#include "src/shell/folders.h"

#include <glib.h>

#include <filesystem>
#include <system_error>

#include "context/app_config.h"

namespace quenfold::shell {

namespace {

std::string in(const char* base) {
  return (std::filesystem::path(base) / std::string(context::kIdentifier)).string();
}

// Installed, the resources sit beside the program's prefix; in a build
// folder, the build's own resources folder. Never the program's folder.
std::string resource_folder() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path prefix = QUENFOLD_INSTALL_PREFIX;
  if (!error && exe == prefix / "bin" / "quenfold-studio")
    return (prefix / "share" / "quenfold-studio").string();
  return QUENFOLD_BUILD_RESOURCE_DIR;
}

}  // namespace

Folders Folders::from_environment() {
  Folders f;
  f.home = g_get_home_dir();
  f.app_data = in(g_get_user_data_dir());
  f.app_config = in(g_get_user_config_dir());
  f.app_cache = in(g_get_user_cache_dir());
  f.app_log = (std::filesystem::path(f.app_data) / "logs").string();
  f.resource = resource_folder();
  return f;
}

std::optional<std::string> Folders::variable(std::string_view name) const {
  if (name == "$HOME") return home;
  if (name == "$APPDATA" || name == "$APPLOCALDATA") return app_data;
  if (name == "$APPCONFIG") return app_config;
  if (name == "$APPCACHE") return app_cache;
  if (name == "$APPLOG") return app_log;
  if (name == "$RESOURCE") return resource;
  return std::nullopt;
}

const Folders& folders() {
  // Leaked: worker threads may still ask while the process exits.
  static const auto* f = new Folders(Folders::from_environment());
  return *f;
}

}  // namespace quenfold::shell
