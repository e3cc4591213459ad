/*
 * Sends open_url, open_path and reveal_item_in_dir through a Bridge under the built-in grants,
 * then checks either the refusal text or what was launched. DesktopHandlers stands in for the
 * desktop's applications: its recorder leaves a marker file, which launched reads back as the
 * number of arguments followed by the argument. A test that launches more than once removes the
 * marker in between, and a missing marker shows that nothing was started.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "context/grants.h"
#include "src/shell/plugins.h"
#include "support/desktop_handlers.h"
#include "support/temp_home.h"

namespace quenfold::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// For a refused call value is the error text as a JSON string, so it compares directly with a
// literal.
struct Answer {
  bool ok;
  json value;
};

class OpenerPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = quenfold::testing::kTempHome;
    handlers = std::make_unique<quenfold::testing::DesktopHandlers>(home);
    marker = handlers->marker();
    const std::string recorder = handlers->recorder();
    auto grants = context::builtin_grants();
    ASSERT_TRUE(grants.has_value());
    auto checker = PermissionChecker::build(*grants, Folders::from_environment());
    ASSERT_TRUE(checker.has_value());
    // The gate and the plug-in share this checker and so decide by the same grants.
    auto shared = std::make_shared<const PermissionChecker>(std::move(*checker));
    bridge = std::make_unique<Bridge>(nullptr);
    bridge->set_plugin_gate(permission_gate(shared));
    install_opener_plugin(*bridge, shared,
                          [recorder](std::string_view name) -> std::optional<fs::path> {
                            // Only "code" is found, and it leads to the recorder, so the tests
                            // need no installed editor. The path is captured by value because the
                            // lookup is used after SetUp has returned.
                            if (name == "code") return recorder;
                            return std::nullopt;
                          });
  }

  Answer call(const std::string& command, json args) {
    // Shared with the callback, which may still run after call has given up waiting and returned
    // "no answer".
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Call c;
    c.name = "plugin:opener|" + command;
    c.args = std::move(args);
    c.window = "main";
    c.resolver = Resolver([promise](bool ok, std::string text) {
      promise->set_value({ok, ok ? json::parse(text) : json(text)});
    });
    bridge->dispatch(std::move(c));
    if (future.wait_for(20s) != std::future_status::ready) return {false, "no answer"};
    return future.get();
  }

  std::vector<std::string> launched(size_t lines) { return handlers->launched(lines); }
  static void write(const fs::path& path, const std::string& text) {
    quenfold::testing::DesktopHandlers::write(path, text);
  }

  std::string home, marker;
  std::unique_ptr<quenfold::testing::DesktopHandlers> handlers;
  // Declared after handlers and therefore destroyed before them.
  std::unique_ptr<Bridge> bridge;
};

TEST_F(OpenerPluginTest, AddressesReachTheDefaultHandler) {
  ASSERT_TRUE(call("open_url", {{"url", "https://example.com/a?b=1"}}).ok);
  EXPECT_EQ(launched(2), (std::vector<std::string>{"1", "https://example.com/a?b=1"}));
  // Without this the next check could read the previous launch.
  fs::remove(marker);
  ASSERT_TRUE(call("open_url", {{"url", "http://localhost:4321/"}}).ok);
  EXPECT_EQ(launched(2), (std::vector<std::string>{"1", "http://localhost:4321/"}));
  // "app": true is the desktop's handler too; what it gets is the parsed href.
  fs::remove(marker);
  ASSERT_TRUE(call("open_url", {{"url", " HTTPS://Example.com/a b"}, {"app", true}}).ok);
  // Parsing drops the leading space, lower-cases scheme and host, and turns the space in the path
  // into %20.
  EXPECT_EQ(launched(2), (std::vector<std::string>{"1", "https://example.com/a%20b"}));
}

TEST_F(OpenerPluginTest, OnlyAProgramAGrantNamesMayOpen) {
  const std::string site = home + "/Quenfold Studio/my site";
  fs::create_directories(site);
  // open_url's grants allow the default handler ("app": true), no program.
  EXPECT_EQ(call("open_url", {{"url", "https://example.com/"}, {"app", "code"}}).value,
            "Not allowed to open url https://example.com/ with code");
  // The folder is one the editor may open, as a later test shows, so the program alone is the
  // reason for this refusal.
  EXPECT_EQ(call("open_path", {{"path", site}, {"app", "sh"}}).value,
            "Not allowed to open path " + site + " with sh");
  // A number is rejected for its type, with a message of its own, before any grant is named.
  EXPECT_EQ(call("open_url", {{"url", "https://example.com/"}, {"app", 1}}).value,
            "invalid args `app`: expected a string, true or null");
  // Checked once after all the refusals: a launch by any of them would have left the marker.
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(OpenerPluginTest, RefusalsNameTheAddressOrPath) {
  for (const std::string& url :
       std::vector<std::string>{"javascript:alert(1)", "file:///etc/passwd", "ftp://x/"})
    EXPECT_EQ(call("open_url", {{"url", url}}).value, "Not allowed to open url " + url);
  EXPECT_EQ(call("open_path", {{"path", "relative/file"}}).value,
            "Not allowed to open path relative/file");
  // The editor only for the workspace folder.
  write(home + "/elsewhere/a.txt", "x");
  // The file exists and the program is the granted one, so it is the place outside the workspace
  // folder that gets it refused.
  EXPECT_EQ(call("open_path", {{"path", home + "/elsewhere/a.txt"}, {"app", "code"}}).value,
            "Not allowed to open path " + home + "/elsewhere/a.txt with code");
  EXPECT_EQ(call("open_path", {{"path", home + "/elsewhere/a.txt"}, {"app", "vim"}}).value,
            "Not allowed to open path " + home + "/elsewhere/a.txt with vim");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(OpenerPluginTest, APathWithSpacesAndQuotesArrivesAsOneArgument) {
  // Spaces and both kinds of quote would break the path apart if it were pasted unquoted into a
  // command line. The recorded "1" shows that it came as a single argument.
  const std::string file = home + "/notes/it's a \"test\" file.txt";
  write(file, "plain text\n");
  ASSERT_TRUE(call("open_path", {{"path", file}}).ok);
  EXPECT_EQ(launched(2), (std::vector<std::string>{"1", file}));
}

TEST_F(OpenerPluginTest, TheEditorOpensAWorkspaceFolder) {
  const std::string site = home + "/Quenfold Studio/my site";
  fs::create_directories(site);
  // The counterpart of the refusals above: granted program and granted folder together. The
  // recorder is started in the editor's place and gets just the folder.
  ASSERT_TRUE(call("open_path", {{"path", site}, {"app", "code"}}).ok);
  EXPECT_EQ(launched(2), (std::vector<std::string>{"1", site}));
}

TEST_F(OpenerPluginTest, RevealWithoutAFileManagerOpensTheFolder) {
  const std::string file = home + "/Quenfold Studio/backups/run 1.json.gz";
  write(file, "x");
  ASSERT_TRUE(call("reveal_item_in_dir", {{"path", file}}).ok);
  // The file itself must not be opened. What the handler gets is its parent, so "backups/run
  // 1.json.gz" leads to "backups".
  EXPECT_EQ(launched(2), (std::vector<std::string>{"1", home + "/Quenfold Studio/backups"}));
}

}  // namespace
}  // namespace quenfold::shell
