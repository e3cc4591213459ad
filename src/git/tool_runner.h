#pragma once

// Runs git and gh for the project commands: a child started directly from an
// argument vector, in its own process group, with a fixed environment, stdin
// on the null device and a time limit at which its whole tree is killed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenfold::git {

using Seconds = std::chrono::seconds;

// Limits of the tool runs: queries, and the steps that change the repository,
// its remote or the network.
inline constexpr Seconds kQueryLimit{20};
inline constexpr Seconds kChangeLimit{120};

// What one run of a tool gave.
struct ToolRun {
  std::string stdout_text;  // valid UTF-8, at most about 200 KB
  std::string stderr_text;
  std::optional<int32_t> code;  // set exactly when `finished`
  // The program was found, started and ended by itself within its limit.
  bool finished = false;

  bool succeeded() const { return finished && code == 0; }
  // Both streams, stdout first, cleaned and cut for an answer's "output".
  std::string output() const;
};

// Runs `program` (looked up on PATH) with `args` in `folder` (ours when none).
ToolRun run_tool(std::string_view program, const std::vector<std::string>& args,
                 const std::optional<std::filesystem::path>& folder,
                 std::chrono::milliseconds limit);
// git with the long limit.
ToolRun run_git(const std::filesystem::path& folder, const std::vector<std::string>& args,
                std::chrono::milliseconds limit = kChangeLimit);

// The answer of a command that refuses its arguments.
nlohmann::json refusal_result(std::string_view message);

// The canonical project folder when `dir` is a site's Astro project inside the
// workspace folder, else the sentence that refuses it.
std::expected<std::filesystem::path, std::string> validate_project_dir(std::string_view dir);

// The project folder holds an entry ".git" (file or folder, links followed).
bool has_git_entry(const std::filesystem::path& folder);

// The standard refusal sentences of the folder check.
inline constexpr std::string_view kProjectMissing = "The project's folder isn't there.";
inline constexpr std::string_view kWorkspaceMissing = "Studio's folder isn't there.";
inline constexpr std::string_view kNotAProject = "That isn't a site's Astro project.";

}  // namespace quenfold::git
