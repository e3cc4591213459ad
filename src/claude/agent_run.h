#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/claude/run_request.h"
#include "src/shell/channel.h"

namespace quenfold::claude {

// The agent's arguments for a request: the fixed print-mode stream options,
// then each option that is set and passes its check, in a fixed order; the
// first refusal's text otherwise. The prompt never goes on the command line.
std::expected<std::vector<std::string>, std::string> run_arguments(const RunRequest& request);

// A message of the core on a run's channel: {"type": kind} with `data`'s keys
// copied in, as compact JSON with keys in ascending order.
std::string make_run_event(std::string_view kind, const nlohmann::json& data);

// What a reader of the agent's output forwards of one line: its carriage
// return before the line feed goes, blank lines are skipped, and from the
// first line that is not UTF-8 on nothing more is forwarded.
class LineFilter {
 public:
  std::optional<std::string_view> pass(std::string_view line);

 private:
  bool stopped_ = false;
};

// How long an agent may take to read its prompt before the run fails.
inline constexpr std::chrono::milliseconds kPromptWriteLimit{60'000};

// Starts an agent run whose output lines go to `on_event` as they come, and
// answers its id (1, 2, ... for runs that started and took their prompt).
// Blocks until the agent has read the whole prompt (at most `write_limit`):
// call it on the blocking pool.
// The last message is {"code":<exit code or null>,"type":"app.exit"}.
std::expected<uint32_t, std::string> claude_run(
    RunRequest request, shell::Channel on_event,
    std::chrono::milliseconds write_limit = kPromptWriteLimit);

// Kills the run's process tree and every process that holds its pipes; its
// reader then sends the end message, at the latest a moment after the agent
// has ended even when a holder could not be ended.
std::expected<void, std::string> claude_stop(uint32_t id);

}  // namespace quenfold::claude
