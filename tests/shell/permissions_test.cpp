/*
 * Tests the checker that decides what a page may ask of the shell. A request is judged in two
 * steps: authorize takes the command and the window and gives a scope or a refusal, and the scope
 * then judges the path or address the command names. The fixture builds a checker from the
 * built-in grants over a throwaway home, so the expected answers depend on those grants. Further
 * tests cover path patterns and grant texts that must be refused.
 */
#include "src/shell/permissions.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace quenfold::shell {
namespace {

namespace fs = std::filesystem;

class PermissionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array.
    char pattern[] = "/tmp/quenfold-grants-XXXXXX";
    root = mkdtemp(pattern);
    folders.home = root + "/home";
    folders.app_data = root + "/home/.local/share/desktop.quenfold";
    folders.app_config = root + "/home/.config/desktop.quenfold";
    folders.app_cache = root + "/home/.cache/desktop.quenfold";
    folders.app_log = folders.app_data + "/logs";
    folders.resource = root + "/resources";
    for (auto dir : {folders.home + "/Quenfold Studio/North/astro/.quenfold",
                     folders.home + "/Quenfold Studio/North/notes", folders.home + "/Documents",
                     folders.home + "/.ssh", folders.app_data, folders.resource})
      fs::create_directories(dir);
    // Two links inside the workspace whose targets are not granted: one to a real folder in the
    // home, one to nothing. Both have to be refused later although their own paths lie in the
    // workspace.
    fs::create_symlink(folders.home + "/.ssh", folders.home + "/Quenfold Studio/North/out");
    fs::create_symlink(root + "/nowhere", folders.home + "/Quenfold Studio/North/dangling");
    auto grants = context::builtin_grants();
    ASSERT_TRUE(grants.has_value()) << grants.error();
    auto built = PermissionChecker::build(*grants, folders);
    ASSERT_TRUE(built.has_value()) << built.error();
    checker = std::make_unique<PermissionChecker>(std::move(*built));
  }
  void TearDown() override { fs::remove_all(root); }

  // Puts the test's own folders in place of the first $HOME and the first $APPDATA; 5 and 8 are
  // the lengths of those words. Text without them passes through unchanged.
  std::string expand(std::string text) const {
    auto at = text.find("$HOME");
    if (at != std::string::npos) text.replace(at, 5, folders.home);
    at = text.find("$APPDATA");
    if (at != std::string::npos) text.replace(at, 8, folders.app_data);
    return text;
  }

  std::string root;
  Folders folders;
  std::unique_ptr<PermissionChecker> checker;
};

TEST_F(PermissionsTest, CommandsAreAllowedOnlyForTheMainWindow) {
  struct Row {
    const char* command;
    const char* window;
    bool allowed;
  } rows[] = {
      {"plugin:fs|read_file", "main", true},
      {"plugin:fs|read_file", "chat", false},
      {"plugin:window|close", "sign-in-1", false},
      {"plugin:window|set_size", "main", false},
      {"plugin:window|set_position", "main", false},
      {"plugin:window|set_fullscreen", "main", false},
      {"plugin:window|start_dragging", "main", true},
      {"plugin:os|platform", "main", true},
      {"plugin:app|shell_version", "main", true},
      {"plugin:webview|create_webview", "main", false},
      {"plugin:fs", "main", false},
  };
  for (const auto& row : rows) {
    auto scope = checker->authorize(row.command, row.window);
    EXPECT_EQ(scope.has_value(), row.allowed) << row.command << " from " << row.window;
    // The refusal names the command but not the window. error() may be read only when there is no
    // scope, which is why the condition asks for both.
    if (!row.allowed && !scope) {
      EXPECT_EQ(scope.error(), std::string("Command ") + row.command + " not allowed by ACL");
    }
  }
}

TEST_F(PermissionsTest, PathsAreMatchedAfterResolving) {
  // Only this file is made here. The row for notes/new/x.md names a folder that is not there,
  // since a path must be judged before a write creates it.
  std::ofstream(folders.home + "/Quenfold Studio/North/astro/.quenfold/deploy.json") << "{}";
  // A refused path may look granted as written: Quenfold Studio/../.ssh/id leaves the workspace
  // once its dots are resolved, and North/out leaves it through a link. Case counts too, so
  // quenfold studio is another folder. The explicit length of 12 keeps the zero byte in its row: 8
  // for $APPDATA, 2 for /a, then the zero and b.
  struct Row {
    const char* command;
    std::string path;
    bool allowed;
  } rows[] = {
      {"plugin:fs|read_text_file", "$HOME/Quenfold Studio/North/astro/.quenfold/deploy.json", true},
      {"plugin:fs|read_dir", "$HOME/Quenfold Studio/North/notes", true},
      {"plugin:fs|write_text_file", "$HOME/Quenfold Studio/North/notes/new/x.md", true},
      {"plugin:fs|mkdir", "$HOME/Quenfold Studio", true},
      {"plugin:fs|read_dir", "$HOME/Documents", false},
      {"plugin:fs|read_dir", "$HOME", false},
      {"plugin:fs|write_text_file", "$APPDATA/stores/studio.json", true},
      {"plugin:fs|mkdir", "$APPDATA", true},
      {"plugin:fs|mkdir", "$HOME/.config/desktop.quenfold", true},
      {"plugin:fs|mkdir", "$HOME/.cache/desktop.quenfold/x", true},
      {"plugin:fs|mkdir", "$APPDATA/logs/site", true},
      {"plugin:fs|read_file", "$HOME/Quenfold Studio/../.ssh/id", false},
      {"plugin:fs|read_file", "$HOME/Quenfold Studio/North/out/id", false},
      {"plugin:fs|read_file", "$HOME/Quenfold Studio/North/dangling", false},
      {"plugin:fs|read_file", "relative/path", false},
      {"plugin:fs|read_file", std::string("$APPDATA/a\0b", 12), false},
      {"plugin:fs|read_file", "$HOME/quenfold studio/x", false},
  };
  for (const auto& row : rows) {
    auto scope = checker->authorize(row.command, "main");
    ASSERT_TRUE(scope.has_value()) << row.command;
    std::string path = expand(row.path);
    auto checked = scope->check_path(path);
    EXPECT_EQ(checked.has_value(), row.allowed) << row.path;
    if (!checked) {
      EXPECT_EQ(checked.error(), "forbidden path: " + path);
    }
  }
}

// A link may lead to another place in the same grant but not out of it, even when the target is
// itself granted to the same command. The workspace and the app's data folder are both open to
// read_text_file, yet a link from one to the other is refused in either direction.
TEST_F(PermissionsTest, ALinkBeneathAGrantStaysBeneathIt) {
  const std::string site = folders.home + "/Quenfold Studio/North";
  fs::create_directories(folders.app_data + "/stores");
  std::ofstream(folders.app_data + "/stores/quenfold-app-data.json") << "{}";
  std::ofstream(site + "/notes/real.json") << "{}";
  fs::create_symlink(folders.app_data + "/stores/quenfold-app-data.json", site + "/notes/app.json");
  fs::create_symlink(folders.app_data + "/stores", site + "/notes/stores");
  // Relative links count from the folder they stand in: three steps up from North/notes is the
  // home folder, so this one reaches the app's data.
  fs::create_symlink("../../../.local/share/desktop.quenfold", site + "/notes/up");
  fs::create_symlink("real.json", site + "/notes/beside.json");
  fs::create_symlink(site + "/notes/real.json", site + "/notes/absolute.json");
  fs::create_symlink(site + "/notes", folders.app_data + "/notes");
  // Above every grant's folder links are followed: a home reached another way.
  fs::create_symlink(folders.home, root + "/alias");
  struct Row {
    std::string path;
    std::string resolved;  // empty: refused
  } rows[] = {
      {site + "/notes/app.json", ""},
      {site + "/notes/stores/quenfold-app-data.json", ""},
      {site + "/notes/up/stores/quenfold-app-data.json", ""},
      {folders.app_data + "/notes/real.json", ""},
      {site + "/notes/beside.json", site + "/notes/real.json"},
      {site + "/notes/absolute.json", site + "/notes/real.json"},
      {root + "/alias/Quenfold Studio/North/notes/real.json", site + "/notes/real.json"},
      {root + "/alias/Quenfold Studio/North/notes/app.json", ""},
  };
  auto scope = checker->authorize("plugin:fs|read_text_file", "main");
  ASSERT_TRUE(scope.has_value());
  for (const auto& row : rows) {
    auto checked = scope->check_path(row.path);
    if (row.resolved.empty()) {
      EXPECT_EQ(checked, std::unexpected("forbidden path: " + row.path)) << row.path;
    } else {
      EXPECT_EQ(checked, row.resolved) << row.path;
    }
  }
}

TEST_F(PermissionsTest, AddressesAreMatchedByTheirParts) {
  struct Row {
    const char* command;
    const char* url;
    bool allowed;
  } rows[] = {
      {"plugin:http|fetch", "https://a.example/x/y", true},
      {"plugin:http|fetch", "HTTPS://A.example:8443/x?q=1", true},
      {"plugin:http|fetch", "http://a.example/", false},
      {"plugin:http|fetch", "http://localhost:4321/", false},
      {"plugin:http|fetch", "https://u:p@a.example/", false},
      {"plugin:http|fetch", "not a url", false},
      {"plugin:opener|open_url", "http://localhost:4321/", true},
      {"plugin:opener|open_url", "http://127.0.0.1:8788/x", true},
      {"plugin:opener|open_url", "mailto:shop@a.example", true},
      {"plugin:opener|open_url", "tel:+15551234", true},
      {"plugin:opener|open_url", "file:///etc/passwd", false},
      {"plugin:opener|open_url", "javascript:alert(1)", false},
  };
  for (const auto& row : rows) {
    auto scope = checker->authorize(row.command, "main");
    ASSERT_TRUE(scope.has_value()) << row.command;
    EXPECT_EQ(scope->allows_url(row.url), row.allowed) << row.command << " " << row.url;
  }
}

TEST_F(PermissionsTest, OpenPathOfAWorkspaceFolderMayNameTheEditor) {
  auto scope = checker->authorize("plugin:opener|open_path", "main");
  ASSERT_TRUE(scope.has_value());
  auto entries = scope->matching_entries(folders.home + "/Quenfold Studio/North");
  bool code = false;
  // An entry without an app gives null here, which does not equal the text, so other entries
  // matching the same folder do no harm.
  for (const auto& entry : entries) code = code || entry.value("app", nlohmann::json()) == "code";
  EXPECT_TRUE(code);
}

// An empty or malformed pattern is refused as a bad path pattern before
// anything compiles it, and compiling one alone gives nothing.
TEST_F(PermissionsTest, AnEmptyOrMalformedPatternIsABadPathPattern) {
  const std::string bad[] = {
      "",           "/", "$HOME/",   "$HOME//x",  "$HOME/./x",
      "$HOME/../x", "x", "$NOPE/**", "$HOME/a**", std::string("$HOME/\0", 7)};
  for (const auto& pattern : bad) {
    SCOPED_TRACE(nlohmann::json(pattern).dump());
    EXPECT_TRUE(context::path_pattern_error(pattern).has_value());
    EXPECT_FALSE(PathGlob::compile(pattern, folders).has_value());
    context::PermissionGrants grants;
    // The grants are put together by hand, so the pattern reaches build without going through
    // parse_grants, and build has to refuse it itself.
    grants.plugin_scopes["fs"].allow.push_back({{"path", pattern}});
    auto built = PermissionChecker::build(grants, folders);
    ASSERT_FALSE(built.has_value());
    // The message quotes the whole scope entry as JSON, where a zero byte shows as an escape.
    EXPECT_EQ(built.error(), "bad path pattern " + nlohmann::json({{"path", pattern}}).dump());
  }
  for (const char* good : {"/**", "$HOME", "$HOME/Quenfold Studio/**/.*"})
    EXPECT_TRUE(PathGlob::compile(good, folders).has_value()) << good;
}

TEST(GrantsTest, TheBuiltInCapabilityHasEveryName) {
  auto grants = context::builtin_grants();
  ASSERT_TRUE(grants.has_value());
  size_t total = 0;
  for (const auto& [name, list] : grants->allowed) total += list.size();
  // The shell's 158 names and our own two of the secrets plug-in.
  EXPECT_EQ(grants->allowed.size(), 160u);
  // Names and entries differ because one name's list can hold several entries: 182 entries over
  // 160 names.
  EXPECT_EQ(total, 182u);
  EXPECT_TRUE(grants->allowed.contains("plugin:secrets|protect"));
  EXPECT_TRUE(grants->allowed.contains("plugin:secrets|unprotect"));
  EXPECT_TRUE(grants->denied.empty());
  EXPECT_EQ(grants->plugin_scopes.at("fs").allow.size(), 18u);
}

TEST(GrantsTest, ABadPatternIsRefused) {
  // Three patterns that are bad in themselves, then a scope entry with no path, then a text that
  // is JSON but not an object.
  for (const char* bad :
       {R"({"window":"main","plugins":{"fs":{"commands":["x"],"scope":[{"path":"$NOPE/**"}]}}})",
        R"({"window":"main","plugins":{"fs":{"commands":["x"],"scope":[{"path":"$HOME/a**"}]}}})",
        R"({"window":"main","plugins":{"fs":{"commands":["x"],"scope":[{"path":"rel/x"}]}}})",
        R"({"window":"main","plugins":{"fs":{"commands":["x"],"scope":[{"where":"x"}]}}})", "[]"}) {
    EXPECT_FALSE(context::parse_grants(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quenfold::shell
