#pragma once

// Finding outside programs the way child processes will: on the PATH the app
// hands them. A program counts when it is a regular file (links followed)
// with execute permission; a folder of that name does not.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenfold::platform {

// The PATH value for child processes and for lookups: this process's PATH
// when it is set and valid UTF-8, otherwise none (then callers leave the
// child's inherited environment as it is). Read anew on every call.
std::optional<std::string> augmented_path();

// The folders of a PATH value in order, split on ":". Empty and relative
// entries are skipped: they would search the current folder, where a planted
// program could wait.
std::vector<std::filesystem::path> path_folders(std::string_view path);

// The first of `names` that is a program in `dir`; none for a relative or
// empty `dir`.
std::optional<std::filesystem::path> find_program_in_dir(const std::filesystem::path& dir,
                                                         const std::vector<std::string>& names);

// find_program_in_dir over `dirs` in order; the earlier folder wins.
std::optional<std::filesystem::path> find_program_on_path(
    const std::vector<std::filesystem::path>& dirs, const std::vector<std::string>& names);

// The agent's program "claude" in `dir`.
std::optional<std::filesystem::path> find_claude_in_dir(const std::filesystem::path& dir);

// `name` looked up on augmented_path(). Only a bare file name is looked up:
// one holding "/" or NUL, or "." or "..", finds nothing.
std::optional<std::filesystem::path> resolve_program(std::string_view name);

}  // namespace quenfold::platform
