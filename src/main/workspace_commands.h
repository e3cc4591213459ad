#pragma once

// Commands that change the user's workspace folder ("Quenfold Studio" in the
// home folder) with checks the interface cannot bypass. Deleting goes to the
// Trash, never past it. They run on the main thread.

#include <string>

#include "src/common/command_result.h"

namespace quenfold::app {

// Moves a review note (<root>/<site>/notes/<day>/<stem>.json) and every
// "<stem>-*.png" beside it to the Trash. Answers null.
common::CommandResult note_trash(const std::string& path);

// Moves a script folder (<root>/<site>/<script>, holding "quenfold.json") to
// the Trash. Answers null.
common::CommandResult script_trash(const std::string& path);

// Renames "Quenfold Scripts" in the home folder to "Quenfold Studio" when
// only the first exists. Answers whether it did.
common::CommandResult workspace_migrate();

}  // namespace quenfold::app
