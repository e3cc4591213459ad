#include "src/main/workspace_commands.h"

#include <fcntl.h>
#include <stdio.h>

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "src/platform/folders.h"
#include "src/platform/trash.h"

namespace quenfold::app {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWorkspaceName = "Quenfold Studio";
constexpr std::string_view kEarlierWorkspaceName = "Quenfold Scripts";
constexpr std::string_view kNoteRefusal = "That isn't a review note.";
constexpr std::string_view kScriptRefusal = "That isn't a script's folder.";
constexpr std::array<std::string_view, 3> kScreenshotKinds = {"window", "element", "after"};

struct InWorkspace {
  fs::path canonical;
  std::vector<std::string> remainder;  // components below the workspace root
};

// Resolves `path` (links and ".." included) and places it below the canonical
// workspace root; anything else is refused with `refusal`.
std::expected<InWorkspace, std::string> locate_in_workspace(const std::string& path,
                                                            std::string_view refusal) {
  auto home = platform::home_folder();
  if (!home) return std::unexpected(home.error());
  std::error_code error;
  fs::path root = fs::canonical(*home / kWorkspaceName, error);
  if (error) return std::unexpected(std::string(refusal));
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::unexpected(std::string(refusal));

  auto [root_end, path_at] =
      std::mismatch(root.begin(), root.end(), canonical.begin(), canonical.end());
  if (root_end != root.end() || path_at == canonical.end()) {
    return std::unexpected(std::string(refusal));
  }
  InWorkspace found{canonical, {}};
  for (; path_at != canonical.end(); ++path_at) found.remainder.push_back(path_at->native());
  return found;
}

common::CommandResult trash(const std::vector<fs::path>& paths) {
  if (auto moved = platform::move_to_trash(paths); !moved) {
    return common::command_error("Couldn't move it to the Trash: " + moved.error());
  }
  return nlohmann::json(nullptr);
}

}  // namespace

common::CommandResult note_trash(const std::string& path) {
  auto note = locate_in_workspace(path, kNoteRefusal);
  if (!note) return common::command_error(note.error());
  const auto& parts = note->remainder;
  std::error_code error;
  if (parts.size() != 4 || parts[1] != "notes" || !parts[3].ends_with(".json") ||
      !fs::is_regular_file(note->canonical, error)) {
    return common::command_error(std::string(kNoteRefusal));
  }

  std::vector<fs::path> paths{note->canonical};
  // A note's screenshots are named exactly; "103000-abcd-window.png" belongs
  // to note "103000-abcd", not to "103000".
  std::string stem = parts[3].substr(0, parts[3].size() - 5);
  fs::path folder = note->canonical.parent_path();
  for (std::string_view kind : kScreenshotKinds) {
    fs::path shot = folder / (stem + "-" + std::string(kind) + ".png");
    if (fs::exists(fs::symlink_status(shot, error))) paths.push_back(shot);
  }
  return trash(paths);
}

common::CommandResult script_trash(const std::string& path) {
  auto script = locate_in_workspace(path, kScriptRefusal);
  if (!script) return common::command_error(script.error());
  std::error_code error;
  if (script->remainder.size() != 2 ||
      !fs::is_regular_file(script->canonical / "quenfold.json", error)) {
    return common::command_error(std::string(kScriptRefusal));
  }
  return trash({script->canonical});
}

common::CommandResult workspace_migrate() {
  auto home = platform::home_folder();
  if (!home) return common::command_error(home.error());
  fs::path earlier = *home / kEarlierWorkspaceName;
  fs::path current = *home / kWorkspaceName;
  std::error_code error;
  if (!fs::is_directory(earlier, error) ||
      fs::symlink_status(current, error).type() != fs::file_type::not_found) {
    return nlohmann::json(false);
  }
  // RENAME_NOREPLACE keeps a folder made at `current` since the check.
  bool renamed =
      renameat2(AT_FDCWD, earlier.c_str(), AT_FDCWD, current.c_str(), RENAME_NOREPLACE) == 0;
  return nlohmann::json(renamed);
}

}  // namespace quenfold::app
