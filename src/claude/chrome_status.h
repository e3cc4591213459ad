#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quenfold::claude {

// Where the agent's browser extension is installed and whether its
// native-messaging host is set up, from the Chromium-family browsers' user
// data folders: {"browsers", "extension", "foundIn", "host", "unreadable"}.
// Reads metadata only; starts nothing.
nlohmann::json claude_chrome_status();

// The profile folders of a user data folder, in listing order: "Default" and
// the names starting with "Profile ".
std::vector<std::string> browser_profile_names(const std::filesystem::path& user_data);

}  // namespace quenfold::claude
