/*
 * Checks what the status command reports about the agent and about browsers that hold its
 * extension. The agent's part comes from a fake agent whose scenario decides how it answers the
 * queries; the browser part comes from folders that the tests build under .config in the fake
 * agent's home. Tests go through the command table, or call the status functions directly to set a
 * time limit or to decide which browsers count as installed. The findings depend on everything
 * below .config, so it is emptied before each test and again between the cases of a table.
 */
#include "src/claude/agent_status.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "src/browser/profile.h"
#include "src/claude/chrome_status.h"
#include "support/command_call.h"
#include "support/fake_agent.h"
#include "support/test_limits.h"

namespace quenfold::claude {
namespace {

using quenfold::testing::test_limit;

namespace fs = std::filesystem;
using nlohmann::json;
using quenfold::testing::call_command;
using quenfold::testing::FakeAgent;
using quenfold::testing::write_file;

[[maybe_unused]] FakeAgent& kAgent = FakeAgent::get();

// The browser findings when there is nothing to find. Comparisons take in the whole object, so a
// missing or additional member fails them too.
const json kNoBrowsers = {{"browsers", json::array()},
                          {"extension", false},
                          {"foundIn", json::array()},
                          {"host", false},
                          {"unreadable", json::array()}};
// Keeps the browsers of the machine out of the result, so that the folders alone decide it.
const BrowserInstalled kNothingInstalled = [](std::string_view) { return false; };

class AgentStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    kAgent.install();
    kAgent.scenario("");
    // Removing a folder that doesn't exist is no error, so this also holds for the first test.
    fs::remove_all(config());
  }
  fs::path config() const { return kAgent.home() / ".config"; }
  // The browser may be a path of several parts, such as "BraveSoftware/Brave-Browser". Callers
  // create a folder or a file at this place, and only a folder counts as the extension.
  fs::path extension(const std::string& browser, const std::string& profile) const {
    return config() / browser / profile / "Extensions" / "fcoeoabgfenejglbffodgkkbkcdhcgfn";
  }
  json status() const {
    auto answer = call_command("claude_status", json::object());
    EXPECT_TRUE(answer.ok) << answer.text;
    // A failed command gives a null value, so the caller's comparisons fail with a message instead
    // of reading an answer that isn't there.
    return answer.ok ? answer.value() : json();
  }
};

TEST_F(AgentStatus, AnswersFromTheAgentsThreeQueries) {
  struct Case {
    std::string scenario;
    json expected;  // the answer without "installed", "path" and "chrome"
  };
  // Means that the plug-in list was read and lacks this plug-in. Null in its place means that no
  // usable list came, as with an object or no output at all.
  const json no_plugin = {{"installed", false}};
  // "loggedIn" is false, not null, when the sign-in answer can't be used; the details beside it
  // become null. A member of the wrong type loses only its own value: a plug-in without a usable
  // version still counts as installed.
  const Case cases[] = {
      {"logged-in",
       {{"version", "2.1.37 (Claude Code)"},
        {"loggedIn", true},
        {"authMethod", "claude.ai"},
        {"apiProvider", "firstParty"},
        {"subscriptionType", "max"},
        {"skills", {{"installed", true}, {"version", "1.4.0"}, {"enabled", true}}},
        {"toolkit", {{"installed", true}, {"version", "0.9.2"}, {"enabled", false}}}}},
      // Signed out, said with exit code 1 after valid JSON; an empty list.
      {"logged-out",
       {{"version", "2.1.37 (Claude Code)"},
        {"loggedIn", false},
        {"authMethod", "none"},
        {"apiProvider", "firstParty"},
        {"subscriptionType", nullptr},
        {"skills", no_plugin},
        {"toolkit", no_plugin}}},
      // Several CRLF lines of version; a sentence for the sign-in; an object of plug-ins.
      {"odd-answers",
       {{"version", "2.0.5 (Claude Code)"},
        {"loggedIn", false},
        {"authMethod", nullptr},
        {"apiProvider", nullptr},
        {"subscriptionType", nullptr},
        {"skills", nullptr},
        {"toolkit", nullptr}}},
      // A version after a leading line feed; members of the wrong types; a
      // plug-in id in another letter case and a duplicate id after the first.
      {"wrong-types",
       {{"version", nullptr},
        {"loggedIn", false},
        {"authMethod", ""},
        {"apiProvider", nullptr},
        {"subscriptionType", nullptr},
        {"skills", {{"installed", true}, {"version", nullptr}, {"enabled", true}}},
        {"toolkit", no_plugin}}},
      // White space for a version, text after the sign-in value, no plug-in output.
      {"blank-answers",
       {{"version", nullptr},
        {"loggedIn", false},
        {"authMethod", nullptr},
        {"apiProvider", nullptr},
        {"subscriptionType", nullptr},
        {"skills", nullptr},
        {"toolkit", nullptr}}},
      {"invalid-utf8-answers",
       {{"version", nullptr},
        {"loggedIn", false},
        {"authMethod", nullptr},
        {"apiProvider", nullptr},
        {"subscriptionType", nullptr},
        {"skills", no_plugin},
        {"toolkit", no_plugin}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    kAgent.scenario(c.scenario);
    // The cases are constant, so the members they leave out are added to a copy.
    json expected = c.expected;
    expected["installed"] = true;
    expected["path"] = kAgent.program().string();
    // The browsers installed on this machine count there too.
    expected["chrome"] = claude_chrome_status();
    EXPECT_EQ(status(), expected);
  }
}

TEST_F(AgentStatus, WithoutTheAgentAnswersOnlyInstalledAndTheBrowserFindings) {
  kAgent.uninstall();
  // Gives the browser part something to report, which shows that it doesn't depend on the agent.
  fs::create_directories(extension("microsoft-edge", "Default"));
  json answer = status();
  // The agent's members are left out altogether, not set to null.
  EXPECT_EQ(answer.size(), 2u) << answer;
  EXPECT_EQ(answer["installed"], false);
  EXPECT_EQ(answer["chrome"], claude_chrome_status());
  EXPECT_EQ(answer["chrome"]["foundIn"], json({"Microsoft Edge \u00b7 Default"}));
  EXPECT_EQ(answer["chrome"]["extension"], true);
}

TEST_F(AgentStatus, FindsTheAgentInTheUsersOwnFoldersAfterPath) {
  // Takes the agent off the first place searched, so that only the link made below can be found.
  kAgent.uninstall();
  fs::path local = kAgent.home() / ".local" / "bin";
  fs::create_directories(local);
  fs::create_symlink(kAgent.program(), local / "claude");
  json answer = status();
  // Removed before the checks, because SetUp empties only .config. A link left here would let a
  // later test find an agent it expects to be missing.
  fs::remove_all(local);
  EXPECT_EQ(answer["installed"], true);
  // The answer names the link itself, not the program it points to.
  EXPECT_EQ(answer["path"], (local / "claude").string());
  EXPECT_EQ(answer["loggedIn"], true);
}

TEST_F(AgentStatus, AQueryPastItsLimitIsKilledAndTheOthersStillRun) {
  // The version query never answers, so only it reaches the limit; the
  // limit is far beyond what the other two take even on a loaded machine.
  kAgent.scenario("status-hang-version");
  // Called directly because the command takes no limit. The version alone becomes null, so running
  // out of time costs a query only its own members.
  json answer = claude_status(test_limit(std::chrono::seconds(5)));
  EXPECT_EQ(answer["version"], nullptr);
  EXPECT_EQ(answer["loggedIn"], true);
  EXPECT_EQ(answer["skills"]["installed"], true);
}

TEST_F(AgentStatus, BrowserExtensionAndHostFromTheUserDataFolders) {
  struct Case {
    std::string name;
    // Builds the folders of the case, and runs after .config has been emptied.
    std::function<void()> make;
    json expected;
  };
  // Also creates the browser's user data folder on the way, so the browser is listed as well.
  auto host_file = [&](const std::string& browser) {
    write_file(config() / browser / "NativeMessagingHosts" /
                   "com.anthropic.claude_code_browser_extension.json",
               "{}");
  };
  const Case cases[] = {
      {"no browser", [] {}, kNoBrowsers},
      {"only Edge, extension in Profile 3; other folders never examined",
       [&] {
         // All four folders hold the extension, but only "Profile 3" may be reported. The other
         // names come close: "Profile" without a number, and two that merely contain the word.
         fs::create_directories(extension("microsoft-edge", "Profile 3"));
         fs::create_directories(extension("microsoft-edge", "Guest Profile"));
         fs::create_directories(extension("microsoft-edge", "Profile"));
         fs::create_directories(extension("microsoft-edge", "System Profile"));
       },
       {{"browsers", {"Microsoft Edge"}},
        {"extension", true},
        {"foundIn", {"Microsoft Edge \u00b7 Profile 3"}},
        {"host", false},
        {"unreadable", json::array()}}},
      {"host file for Vivaldi only",
       [&] {
         // The host file belongs to one browser, yet "host" is a single answer for all of them.
         fs::create_directories(config() / "google-chrome" / "Default");
         host_file("vivaldi");
       },
       {{"browsers", {"Google Chrome", "Vivaldi"}},
        {"extension", false},
        {"foundIn", json::array()},
        {"host", true},
        {"unreadable", json::array()}}},
      {"a host entry that is a folder does not count",
       [&] {
         fs::create_directories(config() / "chromium" / "NativeMessagingHosts" /
                                "com.anthropic.claude_code_browser_extension.json");
       },
       {{"browsers", {"Chromium"}},
        {"extension", false},
        {"foundIn", json::array()},
        {"host", false},
        {"unreadable", json::array()}}},
      {"extension entries that are files",
       [&] {
         // A file in the place of the extension, or of the folder above it, means "not there". It
         // doesn't make the browser unreadable.
         write_file(extension("BraveSoftware/Brave-Browser", "Default"));
         write_file(config() / "BraveSoftware/Brave-Browser" / "Profile 1" / "Extensions");
       },
       {{"browsers", {"Brave"}},
        {"extension", false},
        {"foundIn", json::array()},
        {"host", false},
        {"unreadable", json::array()}}},
      {"a user data folder that can't be listed",
       [&] { write_file(config() / "vivaldi"); },
       {{"browsers", {"Vivaldi"}},
        {"extension", false},
        {"foundIn", json::array()},
        {"host", false},
        {"unreadable", json::array()}}},
      {"one browser unreadable through a symlink loop, extension elsewhere",
       [&] {
         fs::create_directories(config() / "chromium" / "Default");
         // The link points to itself, so following it fails with an error other than "not found".
         // Missing permissions would not stop root, but this does.
         fs::create_symlink("Extensions", config() / "chromium" / "Default" / "Extensions");
         fs::create_directories(extension("google-chrome", "Profile 2"));
       },
       {{"browsers", {"Google Chrome", "Chromium"}},
        {"extension", true},
        {"foundIn", {"Google Chrome \u00b7 Profile 2"}},
        {"host", false},
        {"unreadable", {"Chromium"}}}},
      {"only an unreadable profile",
       [&] {
         // With one profile unread and the extension found nowhere, the answer is null: it may be
         // there, so false would claim too much.
         fs::create_directories(config() / "chromium" / "Default");
         fs::create_symlink("Extensions", config() / "chromium" / "Default" / "Extensions");
       },
       {{"browsers", {"Chromium"}},
        {"extension", nullptr},
        {"foundIn", json::array()},
        {"host", false},
        {"unreadable", {"Chromium"}}}},
      {"an unreadable profile beside one that holds the extension",
       [&] {
         // A find settles the question for its browser, so Chromium is not listed as unreadable
         // here. In the case where Google Chrome holds the extension, Chromium still is.
         fs::create_directories(config() / "chromium" / "Default");
         fs::create_symlink("Extensions", config() / "chromium" / "Default" / "Extensions");
         fs::create_directories(extension("chromium", "Profile 1"));
       },
       {{"browsers", {"Chromium"}},
        {"extension", true},
        {"foundIn", {"Chromium \u00b7 Profile 1"}},
        {"host", false},
        {"unreadable", json::array()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config());
    fs::create_directories(config());
    c.make();
    EXPECT_EQ(claude_chrome_status(kNothingInstalled), c.expected);
  }
}

TEST_F(AgentStatus, AnInstalledBrowserWithoutAUserDataFolderIsListed) {
  struct Case {
    std::string name;
    // Views of string literals, which last for the whole program, so nothing has to own them.
    std::vector<std::string_view> installed;
    std::function<void()> make;
    json browsers;
  };
  // Chromium is named before Brave among the installed ones but comes after it in the answer: the
  // order is that of the browser table, not of how a browser was found.
  const Case cases[] = {
      {"neither a folder nor a program", {}, [] {}, json::array()},
      {"Chromium installed, never opened", {"Chromium"}, [] {}, {"Chromium"}},
      {"a folder for Chrome, Brave and Chromium installed, in table order",
       {"Chromium", "Brave"},
       [&] { fs::create_directories(config() / "google-chrome" / "Default"); },
       {"Google Chrome", "Brave", "Chromium"}},
      {"installed and opened: named once",
       {"Chromium"},
       [&] { fs::create_directories(config() / "chromium" / "Default"); },
       {"Chromium"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config());
    fs::create_directories(config());
    c.make();
    // Stands in for the look at the machine: a browser is installed if the case names it.
    json answer = claude_chrome_status([&](std::string_view name) {
      return std::find(c.installed.begin(), c.installed.end(), name) != c.installed.end();
    });
    // Being installed changes only the list of browsers; without folders that hold something, the
    // other findings stay empty.
    EXPECT_EQ(answer, (json{{"browsers", c.browsers},
                            {"extension", false},
                            {"foundIn", json::array()},
                            {"host", false},
                            {"unreadable", json::array()}}));
  }
}

TEST_F(AgentStatus, TheBrowsersOfTheReviewCountAsInstalled) {
  // No user data folder at all: what is listed is what a review would find.
  fs::remove_all(config());
  json browsers = json::array();
  // Several candidates may share a name with different programs, so a name is added only once, at
  // its first place. On a machine without browsers both lists are empty.
  for (const auto& candidate : browser::browser_candidates()) {
    if (browser::names_regular_file(candidate.executable) &&
        std::find(browsers.begin(), browsers.end(), candidate.name) == browsers.end())
      browsers.push_back(candidate.name);
  }
  // Called without an argument, so the function's own test for installed browsers is used.
  EXPECT_EQ(claude_chrome_status()["browsers"], browsers);
}

}  // namespace
}  // namespace quenfold::claude
