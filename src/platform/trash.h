#pragma once

// The user's freedesktop Trash ($XDG_DATA_HOME/Trash, with its "files" and
// "info" folders), filled by descriptor: what is moved is the entry of a
// folder already held open, never a path resolved again.

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace quenfold::platform {

// Moves the entries `names` of the folder `dir_fd` to the Trash in order,
// stopping at the first failure, whose text says what failed. What was moved
// before it stays moved. `folder` is the absolute path of `dir_fd`: each
// entry's info file records `folder`/name, so the desktop's Trash can put it
// back. An entry on another file system than the Trash is refused, not
// copied.
std::expected<void, std::string> move_to_trash(int dir_fd, std::span<const std::string> names,
                                               const std::filesystem::path& folder);

}  // namespace quenfold::platform
