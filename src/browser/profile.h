#pragma once

// Which browser a review uses, the site's own profile folder, and the start of
// the browser on it.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/platform/process.h"

namespace quenfold::browser {

struct BrowserCandidate {
  std::string_view name;        // the display name, e.g. "Google Chrome"
  std::string_view executable;  // full path of the executable
};

struct FoundBrowser {
  std::string name;
  std::filesystem::path executable;
  bool operator==(const FoundBrowser&) const = default;
};

// Installed browsers in the order of preference.
std::span<const BrowserCandidate> browser_candidates();

// Whether `path` names a regular file (a link counts as what it points to).
using FileProbe = std::function<bool(const std::filesystem::path&)>;
bool names_regular_file(const std::filesystem::path& path);

// The first candidate, in table order, that the probe accepts. `named`, an
// absolute path, comes before them as "Chromium" when the probe accepts it.
std::optional<FoundBrowser> find_browser(std::span<const BrowserCandidate> table,
                                         const FileProbe& probe, std::string_view named = {});
// The same over browser_candidates() and the real file system, with the
// review browser the built-in settings name ("/review/browser": test builds
// only, the release settings never name one).
std::optional<FoundBrowser> find_browser();

// The display name of the browser a review would use, or none.
std::optional<std::string> browser_status();

// "No Chrome, Edge or Brave on this computer."
std::string no_browser_error();

// A site id is 1 to 64 ASCII letters or digits.
bool is_site_id(std::string_view id);
// The text in double quotes with \\, \", \t, \r, \n, \0 and \u{..} escapes.
std::string quoted(std::string_view text);

// The application's data folder ($XDG_DATA_HOME/desktop.quenfold).
std::filesystem::path app_data_dir();

// `app_data`/browser-profile-iterate/`site_id`, or "Not a site id: ..."; nothing
// is created.
std::expected<std::filesystem::path, std::string> browser_profile_dir(
    const std::filesystem::path& app_data, std::string_view site_id);
std::expected<std::filesystem::path, std::string> browser_profile_dir(std::string_view site_id);

// The site profile folders under `app_data`/browser-profile-iterate, sorted.
std::vector<std::filesystem::path> review_profiles(const std::filesystem::path& app_data);

// Creates the profile folder, or makes an existing one, 0700 and its
// DevToolsActivePort 0600: the profile holds signed-in sessions. The error
// reads "Can't prepare the browser profile: ...".
std::expected<void, std::string> make_private_profile(const std::filesystem::path& profile);
void protect_port_file(const std::filesystem::path& profile);

// Creates the profile folder (0700), switches page translation off in its
// Preferences, and starts the browser on it with `args` and `start_page`.
std::expected<platform::Child, std::string> spawn_browser(const std::filesystem::path& executable,
                                                          const std::filesystem::path& profile,
                                                          const std::vector<std::string>& args,
                                                          const std::string& start_page);

// The Preferences step of spawn_browser alone.
void disable_translation(const std::filesystem::path& profile);

struct DevToolsPort {
  uint16_t port = 0;
  std::string path;  // begins with "/devtools/browser/"
  bool operator==(const DevToolsPort&) const = default;
};

// Reads the browser's "DevToolsActivePort" text; none while it is incomplete or
// malformed.
std::optional<DevToolsPort> parse_devtools_active_port(std::string_view text);

}  // namespace quenfold::browser
