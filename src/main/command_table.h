#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "src/common/command_result.h"
#include "src/main/command_args.h"
#include "src/shell/call.h"

namespace quenfold::app {

// A task's work once its arguments are read: started on the run time.
using TaskJob = boost::asio::awaitable<common::CommandResult>;

struct CommandRow {
  std::string_view name;
  // Runs inside the call on the main thread; answers at once.
  common::CommandResult (*immediate)(const CommandArgs&) = nullptr;
  // Reads the arguments, then hands back the work to await on the run time.
  std::expected<TaskJob, std::string> (*task)(const CommandArgs&) = nullptr;
};

// The whole native surface the interface may call by name.
std::span<const CommandRow> command_rows();
const CommandRow* find_command(std::string_view name);

// Handles one call: false when the name is not a command (the bridge then
// answers "Command {} not found"). Immediate commands answer before it
// returns; tasks answer when their work ends.
bool invoke_handler(shell::Call call);

}  // namespace quenfold::app
