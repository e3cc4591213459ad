#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenfold::claude {

// How long one status query of the agent may run before it is killed.
inline constexpr std::chrono::milliseconds kQueryLimit{15'000};

// The agent's readiness: {"installed": false, "chrome"} when it is not found,
// else "installed", "path", "version", "loggedIn", "authMethod",
// "apiProvider", "subscriptionType", "chrome", "skills" and "toolkit". Runs
// three queries of the agent, one after the other; never fails. Blocks.
nlohmann::json claude_status(std::chrono::milliseconds limit = kQueryLimit);

// What the agent printed on its standard output for `args`, whatever its exit
// code; none when it did not start, ran past `limit` (it is then killed with
// its process group and tree) or printed invalid UTF-8.
std::optional<std::string> run_claude_capture(const std::filesystem::path& program,
                                              const std::vector<std::string>& args,
                                              std::chrono::milliseconds limit = kQueryLimit);

// One JSON value with only white space around it, of a query's output; null
// for anything else.
nlohmann::json parse_output(const std::optional<std::string>& output);

// The first line of the version output, trimmed; none when that is empty.
std::optional<std::string> version_line(std::string_view output);

// One plug-in's state in the agent's plug-in list: null when the list is not
// an array, {"installed": false} when no object has that "id", else
// {"enabled", "installed": true, "version"} from the first that has.
nlohmann::json plugin_status(const nlohmann::json& list, std::string_view id);

}  // namespace quenfold::claude
