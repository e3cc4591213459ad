#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quenfold::claude {

// Whether the program of the browser of that display name is on this computer.
using BrowserInstalled = std::function<bool(std::string_view name)>;

// Where the agent's browser extension is installed and whether its
// native-messaging host is set up, from the Chromium-family browsers' user
// data folders: {"browsers", "extension", "foundIn", "host", "unreadable"}.
// "browsers" also names a browser that is installed but was never opened,
// so it has no user data folder yet. Reads metadata only; starts nothing.
nlohmann::json claude_chrome_status(const BrowserInstalled& installed);
// The same with the browsers a review would find (browser_candidates()).
nlohmann::json claude_chrome_status();

// The profile folders of a user data folder, in listing order: "Default" and
// the names starting with "Profile ".
std::vector<std::string> browser_profile_names(const std::filesystem::path& user_data);

}  // namespace quenfold::claude
