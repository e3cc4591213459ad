#pragma once

// Browsers still running on a site's profile folder from an earlier start.

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

namespace quenfold::browser {

namespace asio = boost::asio;

// Processes of our own user with an argument exactly
// "--user-data-dir=<profile>" whose parent has none: a browser's main
// process, not its helpers.
std::vector<pid_t> find_browser_pids(const std::filesystem::path& profile);

// Whether a /proc/<pid>/cmdline text holds `wanted` as one whole argument.
bool has_argument(std::string_view cmdline, std::string_view wanted);

// Asks each of them to close, gives it `grace`, then kills its tree. Never
// fails; one process at a time.
asio::awaitable<void> end_leftover_browsers(
    std::filesystem::path profile, std::chrono::milliseconds grace = std::chrono::seconds(5));

}  // namespace quenfold::browser
