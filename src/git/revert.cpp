/*
 * Undoes one commit by adding a new commit that reverses it. git_revert checks the hash, counts
 * the commit's parents to refuse a first version or a merge, and notes whether another operation
 * is under way before it starts. A failed revert is aborted only if that check found nothing.
 */
#include <algorithm>
#include <cctype>
#include <sstream>

#include "src/common/text.h"
#include "src/git/git_commands.h"
#include "src/git/tool_runner.h"

namespace quenfold::git {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotInHistory = "That version isn't in the history.";

// Abbreviated hashes from 7 digits pass. Hex digits alone also keep options and expressions such
// as "HEAD~1" out of git's arguments.
bool is_hash(std::string_view sha) {
  return sha.size() >= 7 && sha.size() <= 40 &&
         std::all_of(sha.begin(), sha.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// Whether the repository has no revert, cherry-pick or sequence of them under
// way, so that undoing a failed revert of ours loses nothing of the user's.
bool nothing_under_way(const fs::path& folder) {
  // git itself is asked for the paths because in a linked worktree .git is a file, not a folder.
  ToolRun paths = run_tool("git",
                           {"rev-parse", "--git-path", "REVERT_HEAD", "--git-path",
                            "CHERRY_PICK_HEAD", "--git-path", "sequencer"},
                           folder, kQueryLimit);
  if (!paths.succeeded()) return false;
  std::istringstream lines(paths.stdout_text);
  int seen = 0;
  for (std::string line; std::getline(lines, line); ++seen) {
    std::error_code error;
    // An absolute path replaces the folder when joined, so both forms git may print work. A failed
    // check counts as under way, which rules out the abort.
    if (fs::exists(folder / line, error) || error) return false;
  }
  return seen == 3;
}

nlohmann::json answer(bool ran, bool ok, bool conflict, std::string output) {
  return {{"ran", ran}, {"ok", ok}, {"conflict", conflict}, {"output", std::move(output)}};
}

}  // namespace

nlohmann::json git_revert(std::string_view dir, std::string_view sha) {
  auto folder = validate_project_dir(dir);
  if (!folder) return refusal_result(folder.error());
  if (!is_hash(sha) || !has_git_entry(*folder)) return refusal_result(kNotInHistory);
  std::string hash(sha);
  ToolRun parents =
      run_tool("git", {"rev-list", "--parents", "-n", "1", hash}, *folder, kQueryLimit);
  if (!parents.succeeded())
    return answer(parents.finished, false, false, std::string(kNotInHistory));
  // The line holds the commit and then its parents: one token is a first commit, two an ordinary
  // one, three or more a merge.
  size_t tokens = common::split_space(parents.stdout_text).size();
  if (tokens < 2) return answer(true, false, false, "The first version can't be undone.");
  if (tokens > 2) {
    return answer(true, false, false,
                  "This version joins two lines of work and can't be undone here.");
  }

  // Has to be read before the revert, because a conflict leaves a REVERT_HEAD of its own.
  bool may_abort = nothing_under_way(*folder);
  ToolRun revert = run_git(*folder, git_identity_args(*folder, "revert", "--no-edit", hash));
  if (revert.succeeded()) return answer(true, true, false, "");
  std::string output = revert.output();
  std::string lower = output;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // The abort's own result is not reported; the answer describes the revert, whose output was
  // taken above.
  if (may_abort) run_tool("git", {"revert", "--abort"}, *folder, kQueryLimit);
  return answer(revert.finished, false, lower.find("conflict") != std::string::npos,
                std::move(output));
}

}  // namespace quenfold::git
