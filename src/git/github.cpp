/*
 * Pushes a project to its origin remote, creates a private GitHub repository from it with gh, and
 * reports whether gh is installed and logged in. The calls that take a folder validate it first,
 * and each turns its tool run into a JSON answer.
 */
#include <algorithm>
#include <cctype>

#include "context/settings.h"
#include "src/common/text.h"
#include "src/git/git_commands.h"
#include "src/git/tool_runner.h"
#include "src/platform/program_lookup.h"

namespace quenfold::git {

namespace {

bool github_accepts(std::string_view name) {
  // A leading "-" is refused because gh would read the name as an option.
  return !name.empty() && name.size() <= 100 && name != "." && name != ".." &&
         !name.starts_with('-') && std::all_of(name.begin(), name.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '-' || c == '.' || c == '_';
         });
}

nlohmann::json first_github_address(std::string_view text) {
  const std::string prefix = context::setting_text("/git/githubWebPrefix");
  // Every piece starts with an empty prefix, so without this check the first word of the output
  // would be returned as the address.
  if (prefix.empty()) return nullptr;
  for (std::string_view piece : common::split_space(text)) {
    // Punctuation after an address in a sentence is not part of it: a piece ending in "site.," is
    // returned ending in "site".
    if (!piece.starts_with(prefix)) continue;
    while (piece.ends_with('.') || piece.ends_with(',')) piece.remove_suffix(1);
    return piece;
  }
  return nullptr;
}

std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

nlohmann::json git_push(std::string_view dir) {
  auto folder = validate_project_dir(dir);
  if (!folder) return refusal_result(folder.error());
  // HEAD pushes the current branch to the branch of the same name, whatever it is called, and
  // needs no upstream set.
  ToolRun push = run_tool("git", {"push", "origin", "HEAD"}, *folder, kChangeLimit);
  return {{"ran", push.finished}, {"ok", push.succeeded()}, {"output", push.output()}};
}

nlohmann::json gh_repo_create(std::string_view dir, std::string_view name) {
  auto folder = validate_project_dir(dir);
  if (!folder) return refusal_result(folder.error());
  if (!github_accepts(name)) return refusal_result("That isn't a name GitHub accepts.");
  // Naming the remote origin is what lets git_push work on the project afterwards.
  ToolRun create =
      run_tool("gh",
               {"repo", "create", std::string(name), "--private", "--source",
                common::to_valid_utf8(folder->string()), "--remote", "origin", "--push"},
               *folder, kChangeLimit);
  std::string output = create.output();
  // The entries below are evaluated in order, so the output is searched for "already exists"
  // before the last entry moves it away.
  bool ok = create.succeeded();
  return {{"ran", create.finished},
          {"ok", ok},
          {"nameTaken", !ok && lower_ascii(output).find("already exists") != std::string::npos},
          {"url", first_github_address(create.stdout_text + create.stderr_text)},
          {"output", std::move(output)}};
}

nlohmann::json gh_status() {
  // Looked up first, so that a missing gh is told apart from one that is logged out.
  if (!platform::resolve_program("gh"))
    return {{"ran", true}, {"installed", false}, {"loggedIn", false}};
  ToolRun auth = run_tool("gh", {"auth", "status"}, std::nullopt, kQueryLimit);
  return {{"ran", auth.finished}, {"installed", true}, {"loggedIn", auth.succeeded()}};
}

}  // namespace quenfold::git
