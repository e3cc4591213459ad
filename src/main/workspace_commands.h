#pragma once

// Commands that change the user's workspace folder ("Quenfold Studio" in the
// home folder) with checks the interface cannot bypass. Deleting goes to the
// Trash, never past it. They run on the main thread.

#include <filesystem>
#include <string>
#include <vector>

#include "src/common/command_result.h"
#include "src/platform/held_folder.h"

namespace quenfold::app {

// A path the workspace check placed below the workspace root: the root held
// open and the names below it. The trash commands find what they move from
// the held root again, so a link swapped in on the way since the check is
// refused rather than followed.
struct WorkspaceEntry {
  platform::HeldFolder root;
  std::filesystem::path root_path;  // canonical
  std::vector<std::string> names;
};

// Moves a review note (<root>/<site>/notes/<day>/<stem>.json) and every
// "<stem>-*.png" beside it to the Trash. Answers null.
common::CommandResult note_trash(const std::string& path);
common::CommandResult note_trash(const WorkspaceEntry& note);

// Moves a script folder (<root>/<site>/<script>, holding "quenfold.json") to
// the Trash. Answers null.
common::CommandResult script_trash(const std::string& path);
common::CommandResult script_trash(const WorkspaceEntry& script);

// Renames "Quenfold Scripts" in the home folder to "Quenfold Studio" when
// only the first exists. Answers whether it did.
common::CommandResult workspace_migrate();

}  // namespace quenfold::app
