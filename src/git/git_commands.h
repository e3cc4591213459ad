#pragma once

// The project history commands on a site's Astro project folder. Each answers
// a JSON object instead of failing; each blocks its thread for its tool runs.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quenfold::git {

nlohmann::json git_status_dirty(std::string_view dir);
nlohmann::json git_init_commit(std::string_view dir, std::string_view message);
nlohmann::json git_commit_all(std::string_view dir, std::string_view message);
nlohmann::json git_log(std::string_view dir, uint32_t limit);
nlohmann::json git_revert(std::string_view dir, std::string_view sha);
nlohmann::json git_push(std::string_view dir);
nlohmann::json gh_repo_create(std::string_view dir, std::string_view name);
nlohmann::json gh_status();

// git's arguments for the history log of at most `limit` commits (1 to 100),
// and the commits {"sha", "date", "message"} read from its `-z` output, newest
// first: each three NUL-separated fields (hash, strict ISO date, subject); one
// whose hash or date is not in its fixed form is dropped.
std::vector<std::string> log_arguments(uint32_t limit);
nlohmann::json read_log(std::string_view output);

// The arguments of a commit-making git run: author options where git has no
// identity, commit signing off, then `subcommand` and its two arguments.
std::vector<std::string> git_identity_args(const std::filesystem::path& folder,
                                           std::string_view subcommand, std::string_view first,
                                           std::string_view second);

// The answer when a command's job failed on the pool.
inline nlohmann::json job_failed() { return {{"ran", false}}; }

}  // namespace quenfold::git
