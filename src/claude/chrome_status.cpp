/*
 * Looks through the configuration folders of a fixed set of browsers for the agent's extension and
 * its native-messaging host. For each browser claude_chrome_status lists the profiles, tests each
 * one for the extension's folder and gathers the results into shared lists. What could not be
 * looked at is recorded apart from what is absent, so the final answer can be yes, no or unknown.
 */
#include "src/claude/chrome_status.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "src/browser/profile.h"
#include "src/common/text.h"
#include "src/platform/folders.h"

namespace quenfold::claude {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Browser {
  std::string_view name;
  std::string_view folder;  // below the user's configuration folder
};

// The names are shown to the user and also compared with candidate.name, so their spelling must
// match the candidates'. The order here is the order in the result.
constexpr Browser kBrowsers[] = {
    {"Google Chrome", "google-chrome"},
    {"Microsoft Edge", "microsoft-edge"},
    {"Brave", "BraveSoftware/Brave-Browser"},
    {"Chromium", "chromium"},
    {"Vivaldi", "vivaldi"},
};

constexpr std::string_view kExtensionId = "fcoeoabgfenejglbffodgkkbkcdhcgfn";
constexpr std::string_view kHostManifest = "com.anthropic.claude_code_browser_extension.json";
// Gives 31 names in all: "Default" and "Profile 1" to "Profile 30".
constexpr int kFallbackProfiles = 30;

// kUnreadable means the question stays open, for example when a parent folder denies access.
enum class Presence { kFolder, kAbsent, kUnreadable };

// stat follows symbolic links, so a link to a folder counts as a folder; a plain file of that name
// counts as absent.
Presence extension_presence(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0)
    return S_ISDIR(info.st_mode) ? Presence::kFolder : Presence::kAbsent;
  // A missing part of the path, or a part that is a file, means not there.
  return errno == ENOENT || errno == ENOTDIR ? Presence::kAbsent : Presence::kUnreadable;
}

// Tests that the manifest is a regular file; its content is not looked at.
bool host_registered(const fs::path& user_data) {
  struct stat info {};
  fs::path manifest = user_data / "NativeMessagingHosts" / kHostManifest;
  return ::stat(manifest.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Used when the folder cannot be listed: paths inside it may still be reachable by name, since
// listing and passing through a folder are separate permissions.
std::vector<std::string> fallback_profiles() {
  std::vector<std::string> names = {"Default"};
  for (int n = 1; n <= kFallbackProfiles; ++n) names.push_back("Profile " + std::to_string(n));
  return names;
}

}  // namespace

std::vector<std::string> browser_profile_names(const fs::path& user_data) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator it(user_data, error);
  if (error) return fallback_profiles();
  // increment reports failure through `error` and does not throw; the names found up to then are
  // kept.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::string name = common::to_valid_utf8(it->path().filename().string());
    // "Profile 2" is kept; "System Profile" and a bare "Profile" are not.
    if (name == "Default" || name.starts_with("Profile ")) names.push_back(std::move(name));
  }
  return names;
}

json claude_chrome_status(const BrowserInstalled& installed) {
  json browsers = json::array();
  json found_in = json::array();
  json unreadable = json::array();
  bool host = false;
  fs::path config = platform::config_folder();
  for (const auto& browser : kBrowsers) {
    fs::path user_data = config / browser.folder;
    struct stat info {};
    // A relative configuration path would be resolved against the working directory, so it is
    // treated like a missing user data folder.
    if (!config.is_absolute() || ::stat(user_data.c_str(), &info) != 0) {
      // Installed but never opened: there is no profile to look into.
      if (installed(browser.name)) browsers.push_back(browser.name);
      continue;
    }
    browsers.push_back(browser.name);
    // One registered browser is enough, so the test stops after the first hit.
    if (!host) host = host_registered(user_data);
    bool found = false;
    bool blocked = false;
    for (const auto& profile : browser_profile_names(user_data)) {
      switch (extension_presence(user_data / profile / "Extensions" / kExtensionId)) {
        case Presence::kFolder:
          found = true;
          found_in.push_back(std::string(browser.name) + " \u00b7 " + profile);
          break;
        case Presence::kUnreadable:
          blocked = true;
          break;
        case Presence::kAbsent:
          break;
      }
    }
    // A browser is listed as unreadable only if none of its profiles had the extension: with it in
    // "Default" and "Profile 1" blocked, the answer is already known.
    if (blocked && !found) unreadable.push_back(browser.name);
  }
  // A find in any browser wins over unreadable ones. False is given only when nothing was found
  // and nothing was unreadable.
  json extension = !found_in.empty()     ? json(true)
                   : !unreadable.empty() ? json(nullptr)
                                         : json(false);
  return json{{"browsers", browsers},
              {"extension", extension},
              {"foundIn", found_in},
              {"host", host},
              {"unreadable", unreadable}};
}

json claude_chrome_status() {
  return claude_chrome_status([](std::string_view name) {
    // The candidates are gathered anew on each call, which happens just for browsers without a
    // usable user data folder.
    auto candidates = browser::browser_candidates();
    return std::any_of(candidates.begin(), candidates.end(), [&](const auto& candidate) {
      return candidate.name == name && browser::names_regular_file(candidate.executable);
    });
  });
}

}  // namespace quenfold::claude
