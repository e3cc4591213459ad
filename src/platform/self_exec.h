#pragma once

// The program's own executable: where it lives, and starting it again in
// place of the running process (a restart after an update).

#include <filesystem>
#include <string>
#include <vector>

#include "src/platform/os_error.h"

namespace quenfold::platform {

// The running program's file, as it was when first asked (after an update
// replaced it, /proc/self/exe names a deleted file).
std::filesystem::path running_executable();

// Replaces the process with `program` and `args` (argv[0] first). Answers
// only when that failed.
OsError replace_process(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace quenfold::platform
