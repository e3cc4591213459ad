#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "src/platform/process.h"

namespace quenfold::claude {

// The agent's program file: the first "claude" (an executable regular file)
// in PATH, then in ~/.local/bin, ~/.claude/local and npm's global bin folder.
// Searched anew on every call; nothing is cached.
std::optional<std::filesystem::path> find_claude();

// How to start the agent at `program`: directly from an argument vector, in a
// session of its own, with the core's PATH and `env` laid over the inherited
// environment. The caller adds arguments, working folder and streams.
platform::SpawnOptions claude_process(const std::filesystem::path& program,
                                      std::map<std::string, std::optional<std::string>> env = {});

}  // namespace quenfold::claude
