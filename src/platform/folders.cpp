/*
 * Turns GLib's answers into paths; only make_private_folder creates or changes a folder. It
 * creates what is missing first, then checks what really stands at the path before it tightens the
 * mode.
 */
#include "src/platform/folders.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quenfold::platform {

std::expected<std::filesystem::path, std::string> home_folder() {
  const char* home = g_get_home_dir();
  if (home == nullptr || *home == '\0') return std::unexpected("unknown path");
  return std::filesystem::path(home);
}

std::filesystem::path app_data_folder() {
  return std::filesystem::path(g_get_user_data_dir()) / "desktop.quenfold";
}

std::filesystem::path trash_folder() {
  return std::filesystem::path(g_get_user_data_dir()) / "Trash";
}

std::filesystem::path config_folder() { return g_get_user_config_dir(); }

std::filesystem::path state_folder() {
  return std::filesystem::path(g_get_user_state_dir()) / "desktop.quenfold";
}

Result<void> make_private_folder(const std::filesystem::path& folder) {
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return last_os_failure();
  struct stat st;
  // lstat shows a link at the last name as a link, so S_ISDIR fails. The chmod below would follow
  // it, so both checks come first.
  if (::lstat(folder.c_str(), &st) != 0) return last_os_failure();
  if (!S_ISDIR(st.st_mode)) return os_failure(ENOTDIR);
  if (st.st_uid != ::geteuid()) return os_failure(EPERM);
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return last_os_failure();
  return {};
}

}  // namespace quenfold::platform
