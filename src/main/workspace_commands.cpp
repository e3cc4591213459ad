/*
 * Moves review notes and script folders to the Trash, and renames the earlier workspace folder to
 * its current name. Each trash command has two stages: the overload taking a path resolves it to
 * an entry below a held workspace root, and the overload taking that entry checks its shape, opens
 * its parent beneath the root and moves it. The type checks and the move use the same opened
 * parent folder, so they don't resolve the full path again.
 */
#include "src/main/workspace_commands.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "src/platform/folders.h"
#include "src/platform/os_error.h"
#include "src/platform/trash.h"

namespace quenfold::app {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWorkspaceName = "Quenfold Studio";
constexpr std::string_view kEarlierWorkspaceName = "Quenfold Scripts";
constexpr std::string_view kNoteRefusal = "That isn't a review note.";
constexpr std::string_view kScriptRefusal = "That isn't a script's folder.";
constexpr std::array<std::string_view, 3> kScreenshotKinds = {"window", "element", "after"};

// Resolves `path` (links and ".." included) and places it below the canonical
// workspace root, which it holds; anything else is refused with `refusal`.
std::expected<WorkspaceEntry, std::string> locate_in_workspace(const std::string& path,
                                                               std::string_view refusal) {
  fs::path home = QUENFOLD_TRY(platform::home_folder());
  std::error_code error;
  // canonical fails on a path that does not exist, so a missing workspace or entry gets the same
  // refusal as one outside.
  fs::path root = fs::canonical(home / kWorkspaceName, error);
  if (error) return std::unexpected(std::string(refusal));
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::unexpected(std::string(refusal));

  // Compares whole path components, so "Quenfold Studio 2" does not count as inside "Quenfold
  // Studio". The root itself leaves path_at at the end and is refused, so `names` is not empty on
  // success. Below the root, a/notes/b/103000.json gives the four names a, notes, b and
  // 103000.json.
  auto [root_end, path_at] =
      std::mismatch(root.begin(), root.end(), canonical.begin(), canonical.end());
  if (root_end != root.end() || path_at == canonical.end()) {
    return std::unexpected(std::string(refusal));
  }
  auto held = platform::HeldFolder::open(root.string());
  if (!held) return std::unexpected(std::string(refusal));
  WorkspaceEntry found{std::move(*held), root, {}};
  for (; path_at != canonical.end(); ++path_at) found.names.push_back(path_at->native());
  return found;
}

// The folder holding the entry, opened beneath the held root, and its name.
std::expected<std::pair<platform::UniqueFd, std::string>, std::string> open_parent(
    const WorkspaceEntry& entry, std::string_view refusal) {
  std::string relative;
  for (const auto& name : entry.names) relative += (relative.empty() ? "" : "/") + name;
  auto parent = entry.root.parent_of(relative);
  if (!parent) return std::unexpected(std::string(refusal));
  return std::move(*parent);
}

// The entry's folder as the check found it, for the Trash to record.
fs::path folder_path(const WorkspaceEntry& entry) {
  fs::path folder = entry.root_path;
  // Leaves out the last name, the entry itself. Writing `i + 1 < size()` avoids the wrap that
  // `size() - 1` would have on an empty list.
  for (size_t i = 0; i + 1 < entry.names.size(); ++i) folder /= entry.names[i];
  return folder;
}

bool stat_at(int dir_fd, const std::string& name, struct stat& st) {
  // A link is described as itself, so is_file_at refuses one even when it leads to a regular file.
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool is_file_at(int dir_fd, const std::string& name) {
  struct stat st;
  return stat_at(dir_fd, name, st) && S_ISREG(st.st_mode);
}

common::CommandResult trash(int dir_fd, const std::vector<std::string>& names,
                            const fs::path& folder) {
  if (auto moved = platform::move_to_trash(dir_fd, names, folder); !moved) {
    return common::command_error("Couldn't move it to the Trash: " + moved.error());
  }
  return nlohmann::json(nullptr);
}

}  // namespace

common::CommandResult note_trash(const std::string& path) {
  auto note = locate_in_workspace(path, kNoteRefusal);
  if (!note) return common::command_error(note.error());
  return note_trash(*note);
}

common::CommandResult note_trash(const WorkspaceEntry& note) {
  const auto& parts = note.names;
  // Four levels exactly: a/notes/b/103000.json fits, while a/notes/103000.json has three names and
  // is refused.
  if (parts.size() != 4 || parts[1] != "notes" || !parts[3].ends_with(".json")) {
    return common::command_error(std::string(kNoteRefusal));
  }
  auto parent = open_parent(note, kNoteRefusal);
  if (!parent) return common::command_error(parent.error());
  const auto& [folder, name] = *parent;
  // The name alone proves little: a folder called "x.json" passes the test above and is stopped
  // here.
  if (!is_file_at(folder.get(), name)) return common::command_error(std::string(kNoteRefusal));

  std::vector<std::string> names{name};
  // A note's screenshots are named exactly; "103000-abcd-window.png" belongs
  // to note "103000-abcd", not to "103000".
  std::string stem = name.substr(0, name.size() - 5);
  // For 103000.json this looks for 103000-window.png, 103000-element.png and 103000-after.png.
  // Missing ones are skipped.
  for (std::string_view kind : kScreenshotKinds) {
    std::string shot = stem + "-" + std::string(kind) + ".png";
    struct stat st;
    if (stat_at(folder.get(), shot, st)) names.push_back(std::move(shot));
  }
  return trash(folder.get(), names, folder_path(note));
}

common::CommandResult script_trash(const std::string& path) {
  auto script = locate_in_workspace(path, kScriptRefusal);
  if (!script) return common::command_error(script.error());
  return script_trash(*script);
}

common::CommandResult script_trash(const WorkspaceEntry& script) {
  // A script sits two levels down, but so does a site's "notes" folder; the check for
  // quenfold.json below tells them apart.
  if (script.names.size() != 2) return common::command_error(std::string(kScriptRefusal));
  auto parent = open_parent(script, kScriptRefusal);
  if (!parent) return common::command_error(parent.error());
  const auto& [site, name] = *parent;
  // O_PATH is enough, as the descriptor only serves as the base for looking up quenfold.json. With
  // O_NOFOLLOW and O_DIRECTORY, a link or a plain file fails to open.
  platform::UniqueFd folder(
      ::openat(site.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder || !is_file_at(folder.get(), "quenfold.json")) {
    return common::command_error(std::string(kScriptRefusal));
  }
  // A folder is moved out of its parent, so this passes the site's descriptor, not the script's.
  return trash(site.get(), {name}, folder_path(script));
}

common::CommandResult workspace_migrate() {
  auto home = platform::home_folder();
  if (!home) return common::command_error(home.error());
  fs::path earlier = *home / kEarlierWorkspaceName;
  fs::path current = *home / kWorkspaceName;
  std::error_code error;
  // symlink_status does not follow links, so even a dangling link at `current` counts as taken. A
  // status that cannot be read is not not_found either, and also answers false.
  if (!fs::is_directory(earlier, error) ||
      fs::symlink_status(current, error).type() != fs::file_type::not_found) {
    return nlohmann::json(false);
  }
  // RENAME_NOREPLACE keeps a folder made at `current` since the check.
  bool renamed =
      renameat2(AT_FDCWD, earlier.c_str(), AT_FDCWD, current.c_str(), RENAME_NOREPLACE) == 0;
  // A failed rename answers false, the same as having nothing to migrate; only an unknown home
  // folder is an error.
  return nlohmann::json(renamed);
}

}  // namespace quenfold::app
