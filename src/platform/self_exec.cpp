/*
 * Finds the path of the running binary once and keeps it, and swaps the process image for another
 * program.
 */
#include "src/platform/self_exec.h"

#include <unistd.h>

namespace quenfold::platform {

std::filesystem::path running_executable() {
  // Leaked: other threads may still read it while the process exits.
  static const std::filesystem::path& path = *new std::filesystem::path([] {
    std::error_code error;
    std::string found = std::filesystem::read_symlink("/proc/self/exe", error).string();
    constexpr std::string_view kDeleted = " (deleted)";
    // Linux adds this suffix once the file is unlinked: "/opt/app (deleted)" becomes "/opt/app".
    if (found.ends_with(kDeleted)) found.resize(found.size() - kDeleted.size());
    return std::filesystem::path(found);
  }());
  return path;
}

OsError replace_process(const std::filesystem::path& program,
                        const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // execv takes non-const pointers but does not write through them, so the strings in `args` stay
  // unchanged.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return last_os_error();
}

}  // namespace quenfold::platform
