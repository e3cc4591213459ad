/*
 * Reports whether a project is a repository, has uncommitted changes, has an origin remote and how
 * many commits it holds. git_status_dirty runs three git queries in turn. An unfinished status
 * ends the answer early, while a missing remote stays null and a count that can't be read becomes
 * 0.
 */
#include <charconv>

#include "src/common/text.h"
#include "src/git/git_commands.h"
#include "src/git/tool_runner.h"
#include "src/platform/program_lookup.h"

namespace quenfold::git {

namespace {

// Drops a user name and password between "://" and the last "@".
std::string without_credentials(std::string_view address) {
  size_t scheme_end = address.find("://");
  // Addresses in the "git@host:path" form have no "://" and come back unchanged.
  if (scheme_end == std::string_view::npos) return std::string(address);
  std::string_view rest = address.substr(scheme_end + 3);
  // The last "@" is taken because a password may hold one: "me:p@q@host/a" leaves "host/a".
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(address.substr(0, scheme_end)) + "://" + std::string(rest);
}

uint32_t commit_count(std::string_view text) {
  text = common::trim_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for 32 bits, such as 4294967296, makes from_chars report an error and
  // counts as 0.
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

}  // namespace

nlohmann::json git_status_dirty(std::string_view dir) {
  auto folder = validate_project_dir(dir);
  if (!folder) return refusal_result(folder.error());
  if (!has_git_entry(*folder)) {
    // No git command runs on this path, so "ran" tells whether git could be found at all.
    return {{"ran", platform::resolve_program("git").has_value()},
            {"repo", false},
            {"dirty", false},
            {"remote", nullptr},
            {"commits", 0}};
  }
  // Read while the project may be saved beside it: a status that refreshed
  // the index would hold its lock and make that commit fail.
  ToolRun status =
      run_tool("git", {"--no-optional-locks", "status", "--porcelain"}, *folder, kQueryLimit);
  if (!status.finished) return {{"ran", false}};
  ToolRun remote = run_tool("git", {"remote", "get-url", "origin"}, *folder, kQueryLimit);
  ToolRun count = run_tool("git", {"rev-list", "--count", "HEAD"}, *folder, kQueryLimit);

  // The porcelain output lists untracked files as well, so a new file alone makes the project
  // dirty.
  nlohmann::json answer = {
      {"ran", true},
      {"repo", true},
      {"dirty", status.code == 0 && !common::trim_space(status.stdout_text).empty()},
      {"remote", nullptr},
      {"commits", commit_count(count.stdout_text)},
  };
  if (remote.succeeded()) {
    answer["remote"] = without_credentials(common::trim_space(remote.stdout_text));
  }
  return answer;
}

}  // namespace quenfold::git
