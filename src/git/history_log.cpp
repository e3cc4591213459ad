#include <algorithm>

#include "src/git/git_commands.h"
#include "src/git/tool_runner.h"

namespace quenfold::git {

namespace {

constexpr uint32_t kMostCommits = 100;
constexpr size_t kShortestHash = 7;

std::optional<nlohmann::json> parse_log_record(std::string_view record) {
  while (record.starts_with('\n')) record.remove_prefix(1);
  size_t first = record.find('\x1f');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = record.find('\x1f', first + 1);
  if (second == std::string_view::npos || first < kShortestHash) return std::nullopt;
  std::string_view message = record.substr(second + 1);
  message = message.substr(0, message.find('\x1f'));
  return nlohmann::json{{"sha", record.substr(0, first)},
                        {"date", record.substr(first + 1, second - first - 1)},
                        {"message", message}};
}

}  // namespace

std::vector<std::string> log_arguments(uint32_t limit) {
  std::string count = std::to_string(std::clamp<uint32_t>(limit, 1, kMostCommits));
  return {"log", "-n", count, "--pretty=format:%H%x1f%cI%x1f%s%x1e"};
}

nlohmann::json read_log(std::string_view text) {
  nlohmann::json entries = nlohmann::json::array();
  while (true) {
    size_t end = text.find('\x1e');
    if (auto entry = parse_log_record(text.substr(0, end))) entries.push_back(std::move(*entry));
    if (end == std::string_view::npos) return entries;
    text.remove_prefix(end + 1);
  }
}

nlohmann::json git_log(std::string_view dir, uint32_t limit) {
  auto folder = validate_project_dir(dir);
  if (!folder) return refusal_result(folder.error());
  auto empty = nlohmann::json::array();
  if (!has_git_entry(*folder)) return {{"ran", true}, {"ok", true}, {"commits", empty}};
  ToolRun head = run_tool("git", {"rev-parse", "--verify", "-q", "HEAD"}, *folder, kQueryLimit);
  if (!head.succeeded()) {
    return {{"ran", head.finished}, {"ok", head.finished}, {"commits", empty}};
  }
  ToolRun log = run_tool("git", log_arguments(limit), *folder, kQueryLimit);
  if (log.succeeded()) {
    return {{"ran", true}, {"ok", true}, {"commits", read_log(log.stdout_text)}};
  }
  return {{"ran", log.finished}, {"ok", false}, {"commits", empty}, {"output", log.output()}};
}

}  // namespace quenfold::git
