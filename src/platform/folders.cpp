#include "src/platform/folders.h"

#include <fmt/core.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

std::filesystem::path state_folder() {
  return std::filesystem::path(g_get_user_state_dir()) / "desktop.quenfold";
}

namespace {

std::string os_text(const std::string& what, const std::filesystem::path& path) {
  return fmt::format("could not {} {}: {}", what, path.string(), std::strerror(errno));
}

}  // namespace

std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
    return std::unexpected(os_text("create", folder));
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(os_text("inspect", folder));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(fmt::format("{} is not a folder of this user", folder.string()));
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    return std::unexpected(os_text("restrict", folder));
  return {};
}

}  // namespace quenfold::platform
