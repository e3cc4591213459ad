#include <algorithm>
#include <vector>

#include "src/git/git_commands.h"
#include "src/git/tool_runner.h"

namespace quenfold::git {

namespace {

constexpr uint32_t kMostCommits = 100;

// Fields and commits are both separated by NUL (with -z), the one byte no
// subject can hold; a subject may hold any other control byte, 0x1e and 0x1f
// too.
constexpr char kLogFormat[] = "--pretty=format:%H%x00%cI%x00%s";

bool all_of(std::string_view text, bool (*test)(char)) {
  return std::all_of(text.begin(), text.end(), test);
}
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A full hash as git prints it: 40 (SHA-1) or 64 (SHA-256) lower-case hex digits.
bool is_hash(std::string_view field) {
  return (field.size() == 40 || field.size() == 64) && all_of(field, is_hex);
}

// git's strict ISO 8601 date: "2024-05-01T12:30:00+02:00", or "Z" for UTC.
bool is_strict_date(std::string_view field) {
  constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:dd";
  if (field.size() < kForm.size()) return false;
  for (size_t i = 0; i < kForm.size(); ++i)
    if (kForm[i] == 'd' ? !is_digit(field[i]) : field[i] != kForm[i]) return false;
  std::string_view zone = field.substr(kForm.size());
  if (zone == "Z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && is_digit(zone[1]) &&
         is_digit(zone[2]) && zone[3] == ':' && is_digit(zone[4]) && is_digit(zone[5]);
}

}  // namespace

std::vector<std::string> log_arguments(uint32_t limit) {
  std::string count = std::to_string(std::clamp<uint32_t>(limit, 1, kMostCommits));
  return {"log", "-z", "-n", count, kLogFormat};
}

nlohmann::json read_log(std::string_view text) {
  nlohmann::json entries = nlohmann::json::array();
  if (text.empty()) return entries;
  // The last subject runs to the end, and may be empty.
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t end = text.find('\0', start);
    fields.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (size_t i = 0; i + 3 <= fields.size(); i += 3) {
    if (!is_hash(fields[i]) || !is_strict_date(fields[i + 1])) continue;
    entries.push_back({{"sha", fields[i]}, {"date", fields[i + 1]}, {"message", fields[i + 2]}});
  }
  return entries;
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
