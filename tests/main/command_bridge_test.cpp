// The program's commands and plug-ins called as the interface calls them:
// from the page of the real main window, through the real bridge.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "context/context.h"
#include "src/main/app_main.h"
#include "src/main/command_table.h"
#include "src/platform/folders.h"
#include "src/shell/application.h"
#include "src/shell/bridge.h"
#include "src/shell/folders.h"
#include "support/gtk_test.h"

namespace quenfold::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quenfold::testing::run_js;
using quenfold::testing::wait_for_js;

// Gives each test an application, a bridge and a loaded page, and sends the calls from that page's
// JavaScript. SetUp deletes and rebuilds "Quenfold Studio" in the folder home_folder() returns, so
// the tests must run with a throwaway home.
class CommandBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quenfold::testing::ensure_gtk();
    home = *platform::home_folder();
    workspace = home / "Quenfold Studio";
    // Clears what an earlier test left, such as a git repository in the project, so that the git
    // commands start from a plain folder.
    fs::remove_all(workspace);
    project = workspace / "Shop" / "astro";
    fs::create_directories(project);
    std::ofstream(project / "index.html") << "<h1>shop</h1>\n";
    // The fake agent and GitHub CLI first, the system's tools after them.
    const fs::path bin = home / "bin";
    fs::create_directories(bin);
    for (const char* tool : {"claude", "gh"}) {
      // create_symlink fails when the name is taken, as it is from the second test on. remove()
      // deletes the link, not the tool it points to.
      fs::remove(bin / tool);
      fs::create_symlink(fs::path(QUENFOLD_SOURCE_DIR) / "testing" / "fake-tools" / tool,
                         bin / tool);
    }
    // Replaces the inherited PATH completely, so that only the fakes and the two system folders
    // are searched. The expected /usr/bin/git further down depends on this.
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    setenv("FAKE_GH_MODE", "exists", 1);
    // Opening the file for writing empties it. Together with the two variables below, this keeps
    // the machine's own git settings out of the results.
    std::ofstream(home / ".gitconfig").close();
    setenv("GIT_CONFIG_GLOBAL", (home / ".gitconfig").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);

    auto context = context::generate_context(std::make_unique<const context::AssetStore>());
    ASSERT_TRUE(context.has_value());
    app = std::make_unique<shell::Application>(std::move(*context));
    bridge = std::make_unique<shell::Bridge>(&invoke_handler);
    // The bridge is installed before the window opens, since the page starts to load with it.
    install_shell(*app, *bridge);
    view = app->open_main_window();
    // Waits for the bridge object and for a rendered screen, because calls made earlier could meet
    // a page that is still starting.
    ASSERT_TRUE(wait_for_js(view, "window.__quenfold && document.querySelector('[data-screen]')"));
    run_js(view, "window.__answers = {}; return 0");
  }
  // The bridge goes before the application it was installed in. view points into that application
  // and must not be used afterwards.
  void TearDown() override {
    bridge.reset();
    app.reset();
  }

  // Calls `cmd` with the arguments the JS expression `args` makes; answers
  // {"ok":true,"value":...} or {"ok":false,"error":"..."}. The value is kept
  // as __answers[cmd] for later cases.
  json invoke(const std::string& cmd, const std::string& args) {
    // Both strings are pasted into the script as they are, so cmd may not hold a single quote and
    // args must be a valid JS expression. As args is evaluated inside the try, an error while
    // building the arguments is also answered with ok false. The value is stored before returning,
    // which lets a later case refer to it.
    std::string text = run_js(view,
                              "const a = window.__answers; try { const value = await "
                              "__quenfold.invoke('" +
                                  cmd + "', " + args + "); a['" + cmd +
                                  "'] = value; return {ok: true, value}; }"
                                  " catch (error) { return {ok: false, error}; }");
    // Parses without exceptions. Text that is not JSON becomes the error of a failed answer, so
    // the test can still print it.
    auto answer = json::parse(text, nullptr, false);
    return answer.is_discarded() ? json{{"ok", false}, {"error", text}} : answer;
  }

  fs::path home, workspace, project;
  std::unique_ptr<shell::Application> app;
  std::unique_ptr<shell::Bridge> bridge;
  WebKitWebView* view = nullptr;
};

// The JSON type of an answer as the command table promises it.
enum class Kind { kNull, kBool, kText, kTextOrNull, kId, kObject, kAny };

// An id must be a whole number that fits 32 bits: 4294967295 passes, while -1, 1.5 and 4294967296
// do not.
bool has_kind(const json& value, Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return value.is_null();
    case Kind::kBool:
      return value.is_boolean();
    case Kind::kText:
      return value.is_string();
    case Kind::kTextOrNull:
      return value.is_string() || value.is_null();
    case Kind::kId:
      return value.is_number_unsigned() && value.get<uint64_t>() <= UINT32_MAX;
    case Kind::kObject:
      return value.is_object();
    case Kind::kAny:
      return true;
  }
  return false;
}

// Calls each command once and checks the type of its answer, not the content. The side effects
// that matter are checked after the loop.
TEST_F(CommandBridgeTest, EveryCommandAnswersThroughTheBridge) {
  // dump() writes the path as a quoted and escaped JSON string, which is also a valid JS literal,
  // so spaces and quotes in a path do no harm.
  const std::string dir = "dir: " + json(project.string()).dump();
  const std::string note_dir = (workspace / "Shop" / "notes" / "2026-01-02").string();
  fs::create_directories(note_dir);
  std::ofstream(note_dir + "/n1.json") << "{}";
  fs::create_directories(workspace / "Shop" / "script-a");
  std::ofstream(workspace / "Shop" / "script-a" / "quenfold.json") << "{}";
  // The wrangler commands get a folder that does not exist and must still answer with an object
  // instead of an error.
  const std::string missing = "dir: " + json((home / "no-such-folder").string()).dump();
  const std::string channel = "new __quenfold.Channel(() => {})";

  // Where body_error is set, a case passes with either a value of the right kind or exactly that
  // error.
  struct Case {
    std::string cmd, args;
    Kind kind;
    // An error the body itself may answer with instead (empty: none).
    std::string body_error = "";
  };
  // The order matters. pty_open and claude_run must come before the cases that read their ids from
  // __answers, and git_init_commit before the commands that need a repository.
  const Case cases[] = {
      {"sign_in_window", "{url: 'https://127.0.0.1:9/authorize', scheme: 'shop.1.desktop'}",
       Kind::kNull},
      {"sign_in_window_close", "{}", Kind::kNull},
      {"open_chat", "{}", Kind::kNull},
      {"note_trash", "{path: " + json(note_dir + "/n1.json").dump() + "}", Kind::kNull},
      {"script_trash", "{path: " + json((workspace / "Shop" / "script-a").string()).dump() + "}",
       Kind::kNull},
      {"workspace_migrate", "{}", Kind::kBool},
      {"browser_status", "{}", Kind::kTextOrNull},
      {"iterate_start",
       "{site: 'Shop', url: 'ftp://shop.example/', overlay: '', events: " + channel + "}",
       Kind::kNull,
       "Only https pages open for a review, or http on this computer (localhost), not "
       "ftp://shop.example/"},
      {"iterate_stop", "{}", Kind::kNull},
      {"iterate_front", "{}", Kind::kNull, "The site isn't open in the Quenfold browser."},
      {"iterate_viewport", "{width: 800, mobile: false}", Kind::kNull,
       "The site isn't open in the Quenfold browser."},
      {"iterate_navigate", "{url: 'https://shop.example/'}", Kind::kNull,
       "The site isn't open in the Quenfold browser."},
      {"iterate_eval", "{expression: '1 + 1', context: null}", Kind::kAny,
       "The site isn't open in the Quenfold browser."},
      {"iterate_screenshot", "{clip: null}", Kind::kText,
       "The site isn't open in the Quenfold browser."},
      {"pty_open", "{cwd: null, cols: 80, rows: 24, run: null, onOutput: " + channel + "}",
       Kind::kId},
      {"pty_write", "{id: __answers.pty_open, data: 'echo hi\\n'}", Kind::kNull},
      {"pty_resize", "{id: __answers.pty_open, cols: 100, rows: 30}", Kind::kNull},
      {"pty_close", "{id: __answers.pty_open}", Kind::kNull},
      {"claude_run",
       "{request: {prompt: 'hi', cwd: " + json(project.string()).dump() + "}, onEvent: " + channel +
           "}",
       Kind::kId},
      {"claude_stop", "{id: __answers.claude_run}", Kind::kNull},
      {"claude_status", "{}", Kind::kObject},
      {"tool_path", "{name: 'git'}", Kind::kText},
      {"git_status_dirty", "{" + dir + "}", Kind::kObject},
      {"git_init_commit", "{" + dir + ", message: 'First version'}", Kind::kObject},
      {"git_commit_all", "{" + dir + ", message: 'Second'}", Kind::kObject},
      {"git_log", "{" + dir + ", limit: 5}", Kind::kObject},
      {"git_revert", "{" + dir + ", sha: 'HEAD'}", Kind::kObject},
      {"git_push", "{" + dir + "}", Kind::kObject},
      {"gh_repo_create", "{" + dir + ", name: 'shop-site'}", Kind::kObject},
      {"gh_status", "{}", Kind::kObject},
      {"wrangler_whoami", "{" + missing + ", manager: 'npm'}", Kind::kObject},
      {"wrangler_deployments", "{" + missing + ", manager: 'npm', name: 'shop', json: true}",
       Kind::kObject},
      {"wrangler_secret_put", "{" + missing + ", manager: 'npm', name: 'TOKEN', value: 's3'}",
       Kind::kObject},
  };
  // A command added to the table without a case here fails at this line. The lookup in the loop
  // catches a case whose name is not in the table.
  ASSERT_EQ(std::size(cases), command_rows().size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    ASSERT_NE(find_command(c.cmd), nullptr);
    json answer = invoke(c.cmd, c.args);
    if (answer["ok"] == true) {
      EXPECT_TRUE(has_kind(answer["value"], c.kind)) << answer.dump();
    } else {
      // A case without a body_error may not fail at all, so this reports the whole answer.
      EXPECT_FALSE(c.body_error.empty()) << answer.dump();
      EXPECT_EQ(answer["error"], c.body_error);
    }
  }
  // What the footer's chat button and the agent screens rely on.
  EXPECT_NE(app->windows().find("chat"), nullptr);
  EXPECT_EQ(invoke("tool_path", "{name: 'git'}")["value"], "/usr/bin/git");
  // A tool that is not found is a successful call with a null value, not an error.
  EXPECT_EQ(invoke("tool_path", "{name: 'no-such-tool'}")["value"], nullptr);
  EXPECT_FALSE(fs::exists(note_dir + "/n1.json"));
}

// Sends input that is too deep, malformed or not permitted, and after each case makes a plain call
// to show that the bridge still answers.
TEST_F(CommandBridgeTest, BadInputIsRefusedAndTheAppAnswersOn) {
  const std::string data = shell::folders().app_data;
  fs::create_directories(data);
  std::ofstream(data + "/three.txt") << "abc";
  const std::string resource = shell::folders().resource;
  // With the folder present, the refused createNew below cannot be explained by a missing parent.
  fs::create_directories(resource);
  // Both files are removed first, so that finding them at the end would prove that a refused call
  // wrote them.
  fs::remove(resource + "/made.txt");
  fs::remove(data + "/garbage.bin");
  // This and read_rid are pasted into the middle of an argument object. The await works there
  // because the surrounding script is itself asynchronous, so each case gets a fresh id of its
  // own.
  const std::string pty =
      "await __quenfold.invoke('pty_open', {cols: 80, rows: 24, onOutput: new "
      "__quenfold.Channel(() => {})})";
  const std::string read_rid =
      "await __quenfold.invoke('plugin:fs|open', {path: " + json(data + "/three.txt").dump() +
      ", read: true})";

  struct Case {
    std::string what, cmd, args;
    json answer;  // {"ok":..., "value"/"error":...}
  };
  // The doubled backslashes leave the escapes to JavaScript, so the page itself makes the lone
  // surrogate and the NUL. The surrogate must be accepted, the NUL refused. 1 << 30 asks for
  // 1,073,741,824 bytes, yet the answer holds just the three in the file: "abc" is YWJj in base64.
  // The 1,000 nested arrays get past the page's JSON writer and are stopped by the limit of 128.
  const Case cases[] = {
      {"arguments nested 1,000 deep",
       "plugin:path|join",
       "(() => { let v = []; for (let i = 0; i < 1000; i++) v = [v]; return {paths: v}; })()",
       {{"ok", false}, {"error", "the call's arguments nest deeper than 128 levels"}}},
      {"a lone surrogate in terminal input",
       "pty_write",
       "{id: " + pty + ", data: '\\ud800x'}",
       {{"ok", true}, {"value", nullptr}}},
      {"invalid base64",
       "plugin:fs|write_file",
       "{path: " + json(data + "/garbage.bin").dump() + ", data: '!!!not base64***'}",
       {{"ok", false},
        {"error", "invalid args `data` for command `plugin:fs|write_file`: not base64"}}},
      {"createNew in the resource folder",
       "plugin:fs|open",
       "{path: " + json(resource + "/made.txt").dump() + ", createNew: true}",
       {{"ok", false}, {"error", "forbidden path: " + resource + "/made.txt"}}},
      {"a 1 GiB read of a 3-byte file",
       "plugin:fs|read",
       "{rid: " + read_rid + ", len: 1 << 30}",
       {{"ok", true}, {"value", "YWJj"}}},
      {"an option of the wrong type",
       "plugin:fs|open",
       "{path: " + json(data + "/three.txt").dump() + ", write: 'yes'}",
       {{"ok", false},
        {"error",
         "invalid args for command `plugin:fs|open`: [json.exception.type_error.302] type must "
         "be boolean, but is string"}}},
      {"a NUL in a project folder",
       "git_status_dirty",
       "{dir: " + json(workspace.string() + "/Shop/astro").dump() + " + '\\u0000/x'}",
       {{"ok", false},
        {"error",
         "invalid args `dir` for command `git_status_dirty`: a path may not hold a NUL "
         "character"}}},
      {"a NUL in a note path",
       "note_trash",
       "{path: '/tmp\\u0000/x.json'}",
       {{"ok", false},
        {"error",
         "invalid args `path` for command `note_trash`: a path may not hold a NUL character"}}},
      {"a program the grants do not name",
       "plugin:opener|open_url",
       "{url: 'https://example.com/', app: 'sh'}",
       {{"ok", false}, {"error", "Not allowed to open url https://example.com/ with sh"}}},
  };
  // 100,000 levels the page's own JSON writer cannot even write down.
  EXPECT_EQ(invoke("plugin:path|join",
                   "(() => { let v = []; for (let i = 0; i < 100000; i++) v = [v];"
                   " return {paths: v}; })()")["ok"],
            false);
  // Shows that the harmless call works before any case, so a failure of it in the loop points to
  // the case just run.
  EXPECT_EQ(invoke("plugin:os|platform", "{}"), (json{{"ok", true}, {"value", "linux"}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares the complete answer, so a changed error text fails as well as a changed result.
    EXPECT_EQ(invoke(c.cmd, c.args), c.answer);
    EXPECT_EQ(invoke("plugin:os|platform", "{}"), (json{{"ok", true}, {"value", "linux"}}));
  }
  EXPECT_FALSE(fs::exists(data + "/garbage.bin"));
  EXPECT_FALSE(fs::exists(resource + "/made.txt"));
}

}  // namespace
}  // namespace quenfold::app
