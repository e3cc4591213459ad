/*
 * Finds executables by walking folders and trying names in each. A lookup by name reads PATH
 * afresh, splits it into absolute folders and returns the first regular file there that this
 * process may execute; a failed check simply moves on to the next candidate.
 */
#include "src/platform/program_lookup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "src/common/text.h"

namespace quenfold::platform {

namespace {

// An error while examining the file counts as "not there".
bool is_program(const std::filesystem::path& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // AT_EACCESS checks with the effective ids, as execution does; plain access() would use the real
  // ones.
  return faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

bool is_bare_name(std::string_view name) {
  // The explicit length 2 makes the NUL part of the searched set.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

std::optional<std::string> augmented_path() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string value(path);
  if (common::to_valid_utf8(value) != value) return std::nullopt;
  return value;
}

std::vector<std::filesystem::path> path_folders(std::string_view path) {
  std::vector<std::filesystem::path> folders;
  while (true) {
    size_t colon = path.find(':');
    // "/usr/bin::bin:/opt" gives /usr/bin and /opt; without a colon left, substr takes the whole
    // rest.
    std::filesystem::path entry(path.substr(0, colon));
    if (entry.is_absolute()) folders.push_back(std::move(entry));
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return folders;
}

std::optional<std::filesystem::path> find_program_in_dir(const std::filesystem::path& dir,
                                                         const std::vector<std::string>& names) {
  if (!dir.is_absolute()) return std::nullopt;
  for (const auto& name : names) {
    std::filesystem::path candidate = dir / name;
    if (is_program(candidate)) return candidate;
  }
  return std::nullopt;
}

// Folder order outranks name order: a later name in the first folder beats the first name in the
// second.
std::optional<std::filesystem::path> find_program_on_path(
    const std::vector<std::filesystem::path>& dirs, const std::vector<std::string>& names) {
  for (const auto& dir : dirs) {
    if (auto found = find_program_in_dir(dir, names)) return found;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_claude_in_dir(const std::filesystem::path& dir) {
  return find_program_in_dir(dir, {"claude"});
}

std::optional<std::filesystem::path> resolve_program(std::string_view name) {
  if (!is_bare_name(name)) return std::nullopt;
  // Without a usable PATH the empty text yields no folders, so nothing is found.
  return find_program_on_path(path_folders(augmented_path().value_or("")), {std::string(name)});
}

}  // namespace quenfold::platform
