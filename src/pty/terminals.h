#pragma once

// The interface's terminals: interactive bash shells, each on a pseudo
// terminal of its own, typed into, resized and closed by id. Everything a
// terminal prints goes to its channel as base64 text of each read, and
// "__EXIT__" once as its last message.

#include <cstdint>
#include <optional>
#include <string>

#include "src/common/command_result.h"
#include "src/shell/channel.h"

namespace quenfold::pty {

// Terminals open at once.
inline constexpr size_t kMaxTerminals = 8;
inline constexpr std::string_view kExitMessage = "__EXIT__";

inline constexpr std::string_view kTooManyTerminals = "too many terminals open";
inline constexpr std::string_view kNoFolder = "no folder to open the terminal in";
inline constexpr std::string_view kTerminalClosed = "the terminal is closed";

// Starts bash in `cwd` (else the home folder) on a terminal of cols x rows
// (each at least 2), types `run` and Enter into it when it holds more than
// white space, and answers the new terminal's id.
common::CommandResult pty_open(const std::optional<std::string>& cwd, uint16_t cols, uint16_t rows,
                               const std::optional<std::string>& run, shell::Channel on_output);
// Types `data` into the terminal; answers null without waiting for it to be
// read.
common::CommandResult pty_write(uint32_t id, std::string data);
common::CommandResult pty_resize(uint32_t id, uint16_t cols, uint16_t rows);
// Kills every process of the terminal's session and closes it; null always.
common::CommandResult pty_close(uint32_t id);

// Closes every terminal, as pty_close does each.
void close_all_terminals();

}  // namespace quenfold::pty
