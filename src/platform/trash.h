#pragma once

// The freedesktop Trash, through GIO.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quenfold::platform {

// Moves `paths` to the Trash in order, stopping at the first failure, whose
// text (GIO's own) is the error. What was moved before it stays moved.
std::expected<void, std::string> move_to_trash(const std::vector<std::filesystem::path>& paths);

}  // namespace quenfold::platform
