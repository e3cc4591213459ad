#pragma once

#include <string>

#include "src/common/command_result.h"

namespace quenfold::app {

// Body of the command "tool_path": the full path of the program `name` found
// on the PATH, as text (bytes that are not UTF-8 become U+FFFD), or null when
// none is found or the name holds anything but ASCII letters, digits, "-"
// and "_" (then nothing is searched). Blocks on the file system: run it on the blocking pool.
common::CommandResult tool_path(const std::string& name);

}  // namespace quenfold::app
