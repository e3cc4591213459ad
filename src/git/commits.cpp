/*
 * Stages and commits everything in a project folder, creating the repository first when
 * git_init_commit finds none. Both public calls validate the folder and then share commit_all,
 * which adds, looks for a staged difference and commits, in that order. git_identity_args reads
 * the git configuration on each call to decide whether an identity has to be supplied.
 */
#include <mutex>

#include "context/settings.h"
#include "src/common/text.h"
#include "src/common/text_cleaners.h"
#include "src/git/git_commands.h"
#include "src/git/tool_runner.h"

namespace quenfold::git {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCommitName = "Quenfold Studio";
constexpr std::string_view kDefaultMessage = "Saved by Quenfold Studio";
constexpr size_t kMessageLimit = 200;

bool config_set(const fs::path& folder, const std::string& key) {
  // Goes by the printed value, not the exit code, so a key set to blanks counts as unset.
  ToolRun query = run_tool("git", {"config", "--get", key}, folder, kQueryLimit);
  return !common::trim_space(query.stdout_text).empty();
}

// One line: the first, without its carriage return, cleaned, cut and trimmed.
std::string commit_message(std::string_view message) {
  std::string_view line = message.substr(0, message.find('\n'));
  // The carriage return goes only when a newline followed it: "Fix\r\nmore" gives "Fix".
  if (line.size() < message.size() && line.ends_with('\r')) line.remove_suffix(1);
  std::string cleaned = common::sanitize_line(line, kMessageLimit);
  // Trimmed after the cut, which can itself leave a space at the end. Nothing left means the
  // default, since git refuses an empty message.
  std::string_view trimmed = common::trim_space(cleaned);
  return std::string(trimmed.empty() ? kDefaultMessage : trimmed);
}

nlohmann::json step_failed(const ToolRun& run) {
  return {{"ran", run.finished}, {"ok", false}, {"committed", false}, {"output", run.output()}};
}

nlohmann::json commit_all(const fs::path& folder, std::string_view message) {
  // Saves come from several places (a button, a task that ended, a deploy);
  // two at once would fail on each other's index lock, so they take turns.
  static std::mutex saving;
  // Held through all the git runs below, so another save can't stage files between this add and
  // its commit. One mutex serves every folder.
  std::lock_guard turn(saving);
  ToolRun add = run_tool("git", {"add", "-A"}, folder, kChangeLimit);
  if (!add.succeeded()) return step_failed(add);
  // With --quiet, success means nothing is staged. Without this check git commit would exit with
  // an error on an unchanged project and the save would look failed.
  ToolRun diff = run_tool("git", {"diff", "--cached", "--quiet"}, folder, kQueryLimit);
  if (diff.succeeded()) return {{"ran", true}, {"ok", true}, {"committed", false}, {"output", ""}};
  ToolRun commit =
      run_git(folder, git_identity_args(folder, "commit", "-m", commit_message(message)));
  return {{"ran", commit.finished},
          {"ok", commit.succeeded()},
          {"committed", commit.succeeded()},
          {"output", commit.output()}};
}

}  // namespace

std::vector<std::string> git_identity_args(const fs::path& folder, std::string_view subcommand,
                                           std::string_view first, std::string_view second) {
  std::vector<std::string> args;
  // If either half is missing, both are supplied, so name and address always come from the same
  // source. "-c" applies to this run only and leaves the configuration as it is.
  if (!config_set(folder, "user.name") || !config_set(folder, "user.email")) {
    args = {"-c", "user.name=" + std::string(kCommitName), "-c",
            "user.email=" + context::setting_text("/git/commitEmail")};
  }
  // git takes "-c" as a configuration override only before the subcommand, so the subcommand has
  // to follow these.
  args.insert(args.end(), {"-c", "commit.gpgsign=false", std::string(subcommand),
                           std::string(first), std::string(second)});
  return args;
}

nlohmann::json git_commit_all(std::string_view dir, std::string_view message) {
  auto folder = validate_project_dir(dir);
  if (!folder) return refusal_result(folder.error());
  if (!has_git_entry(*folder)) return refusal_result("The project has no history yet.");
  return commit_all(*folder, message);
}

nlohmann::json git_init_commit(std::string_view dir, std::string_view message) {
  auto folder = validate_project_dir(dir);
  if (!folder) return refusal_result(folder.error());
  if (!has_git_entry(*folder)) {
    ToolRun init = run_tool("git", {"init"}, *folder, kQueryLimit);
    if (!init.succeeded()) return step_failed(init);
  }
  return commit_all(*folder, message);
}

}  // namespace quenfold::git
