/*
 * Runs command-line tools as child processes and checks that a folder may be worked on as a
 * project. A run resolves the program, starts it with a prompt-free environment and folds a
 * failure to find, start or finish it into a ToolRun whose `finished` stays false, so callers test
 * one value. The folder check resolves links first, compares path components afterwards, and hands
 * back the canonical path instead of the text it was given.
 */
#include "src/git/tool_runner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "src/common/text.h"
#include "src/common/text_cleaners.h"
#include "src/platform/process.h"
#include "src/platform/program_lookup.h"

namespace quenfold::git {

namespace fs = std::filesystem;

namespace {

constexpr size_t kOutputLimit = 1'200;

// The editor is `true`, which exits at once with success, so a tool that opens one doesn't sit
// there until the time limit. The C locale keeps messages untranslated.
std::vector<std::string> tool_environment() {
  std::map<std::string, std::optional<std::string>> changes = {
      {"GIT_TERMINAL_PROMPT", "0"},
      {"GIT_EDITOR", "true"},
      {"GIT_PAGER", "cat"},
      {"GH_PROMPT_DISABLED", "1"},
      {"GH_NO_UPDATE_NOTIFIER", "1"},
      {"NO_COLOR", "1"},
      {"LC_ALL", "C"},
  };
  if (auto path = platform::augmented_path()) changes["PATH"] = *path;
  return platform::environment_with(changes);
}

}  // namespace

std::string ToolRun::output() const {
  return common::sanitize_output(stdout_text + stderr_text, kOutputLimit);
}

ToolRun run_tool(std::string_view program, const std::vector<std::string>& args,
                 const std::optional<fs::path>& folder, std::chrono::milliseconds limit) {
  auto found = platform::resolve_program(program);
  if (!found) return {};
  platform::SpawnOptions options;
  options.program = *found;
  options.args = args;
  options.cwd = folder;
  options.env = tool_environment();
  auto ran = platform::run(std::move(options), limit);
  if (!ran) return {};
  ToolRun result;
  // Each stream holds the first bytes the tool wrote, however much it wrote.
  result.stdout_text = common::to_valid_utf8(ran->out);
  result.stderr_text = common::to_valid_utf8(ran->err);
  // Without a status, `finished` stays false and `code` empty, but the text read so far is kept.
  // Exit code 3 is passed on as 3; an end by signal 9 becomes 128 + 9 = 137.
  if (ran->status) {
    result.finished = true;
    // A tool ended by a signal reports it the way a shell would.
    result.code = ran->status->code ? *ran->status->code : 128 + ran->status->signal.value_or(0);
  }
  return result;
}

ToolRun run_git(const fs::path& folder, const std::vector<std::string>& args,
                std::chrono::milliseconds limit) {
  return run_tool("git", args, folder, limit);
}

nlohmann::json refusal_result(std::string_view message) {
  return {{"ran", false}, {"ok", false}, {"output", message}};
}

std::expected<fs::path, std::string> validate_project_dir(std::string_view dir) {
  std::error_code error;
  fs::path project = fs::canonical(fs::path(dir), error);
  if (error || dir.empty()) return std::unexpected(std::string(kProjectMissing));
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::unexpected(std::string(kWorkspaceMissing));
  // The project path is already resolved, so the workspace must be too: behind a link it would
  // never match.
  fs::path workspace = fs::canonical(fs::path(home) / "Quenfold Studio", error);
  if (error) return std::unexpected(std::string(kWorkspaceMissing));

  // Compared name by name, so a sibling whose name only begins the same way
  // does not count.
  auto [ws_end, project_at] =
      std::mismatch(workspace.begin(), workspace.end(), project.begin(), project.end());
  // The whole workspace path must match and exactly two names must remain:
  // "<workspace>/shop/astro" passes, "<workspace>/astro" leaves one and
  // "<workspace>/shop/sub/astro" three.
  if (ws_end != workspace.end() || std::distance(project_at, project.end()) != 2 ||
      project.filename() != "astro") {
    return std::unexpected(std::string(kNotAProject));
  }
  return project;
}

bool has_git_entry(const fs::path& folder) {
  struct stat info;
  return stat((folder / ".git").c_str(), &info) == 0;
}

}  // namespace quenfold::git
