// The launch against testing/fake-browser, for what a real browser cannot be
// made to do.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "src/browser/launch.h"
#include "src/browser/leftovers.h"
#include "src/browser/text_lines.h"
#include "src/shell/runtime.h"
#include "tests/support/temp_dir.h"

namespace quenfold::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const fs::path kFake = fs::path(QUENFOLD_SOURCE_DIR) / "testing" / "fake-browser";

using Launched = std::expected<std::shared_ptr<CdpConnection>, std::string>;

// One run of the fake browser in a temporary folder of its own. The profile folder carries both
// the script the fake follows and the log of what it received. dir must stay declared before
// profile, whose initializer uses it.
struct FakeRun {
  TempDir dir;
  fs::path profile = dir.path() / "shop";

  // The script is written before the launch because the fake needs it from its start. The launch
  // runs on the runtime's threads while the test thread blocks on the future.
  Launched launch(const json& script, LaunchLimits limits = {}) {
    write_file(profile / "fake-script.json", script.dump());
    return asio::co_spawn(shell::Runtime::get().io(),
                          launch_browser(kFake, profile, nullptr, limits), asio::use_future)
        .get();
  }
  // The requests the fake got, after the line about the handshake.
  std::vector<json> requests() {
    std::vector<json> out;
    std::string text = read_file(profile / "fake-requests.jsonl");
    // The log holds one JSON value per line; a line that is not valid JSON makes parse throw,
    // which fails the test.
    for (auto line : split_lines(text)) out.push_back(json::parse(line));
    return out;
  }
};

// The first entry is not a page and two pages follow, so picking the first target, or the last
// page, would show up as UI or P2 instead of P1.
const json kPageTargets = {{"result",
                            {{"targetInfos",
                              {{{"type", "browser_ui"}, {"targetId", "UI"}},
                               {{"type", "page"}, {"targetId", "P1"}},
                               {{"type", "page"}, {"targetId", "P2"}}}}}}};

TEST(FakeBrowser, AttachesToTheFirstPageWithoutAnOriginHeader) {
  FakeRun run;
  auto launched = run.launch({{"replies",
                               {{"Target.getTargets", kPageTargets},
                                {"Target.attachToTarget", {{"result", {{"sessionId", "S1"}}}}}}}});
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_EQ((*launched)->page_session(), "S1");
  // Ending the fake before reading its log means that nothing is added to the file while it is
  // parsed.
  kill_browser_child(**launched);
  auto seen = run.requests();
  // The handshake line and four requests with ids counting up from 1: list the targets, attach to
  // P1, enable the page, bring it to the front. The last two are page-level; the session S1 from
  // the attach reply is checked on Page.enable.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], json({{"origin", nullptr}}));
  EXPECT_EQ(seen[1], json::parse(R"({"id":1,"method":"Target.getTargets","params":{}})"));
  EXPECT_EQ(seen[2], json::parse(R"({"id":2,"method":"Target.attachToTarget",
                                     "params":{"flatten":true,"targetId":"P1"}})"));
  EXPECT_EQ(seen[3],
            json::parse(R"({"id":3,"method":"Page.enable","params":{},"sessionId":"S1"})"));
  EXPECT_EQ(seen[4]["method"], "Page.bringToFront");
}

TEST(FakeBrowser, PartialPortFileThenNoPageCreatesATarget) {
  FakeRun run;
  // First line alone, completed 400 ms later; no page among the targets; and
  // replies without "targetId" or "sessionId".
  auto launched =
      run.launch({{"port_file", {{0, "{port}\n"}, {400, "{port}\n/devtools/browser/x"}}},
                  {"replies",
                   {{"Target.getTargets", {{"result", {{"targetInfos", json::array()}}}}},
                    {"Target.createTarget", {{"result", json::object()}}},
                    {"Page.bringToFront", {{"error", {{"message", "no"}}}}}}}});
  // Neither the missing ids nor the refused Page.bringToFront makes the launch fail.
  ASSERT_TRUE(launched) << launched.error();
  kill_browser_child(**launched);
  auto seen = run.requests();
  // One more than in the test above, because Target.createTarget comes in as request 2 and moves
  // the attach to 3 and Page.enable to 4. The missing targetId and sessionId travel on as empty
  // strings.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(
      seen[2],
      json::parse(R"({"id":2,"method":"Target.createTarget","params":{"url":"about:blank"}})"));
  EXPECT_EQ(seen[3], json::parse(R"({"id":3,"method":"Target.attachToTarget",
                                     "params":{"flatten":true,"targetId":""}})"));
  EXPECT_EQ(seen[4], json::parse(R"({"id":4,"method":"Page.enable","params":{},"sessionId":""})"));
}

TEST(FakeBrowser, LaunchFailures) {
  struct Case {
    const char* label;
    json script;
    std::string error;
    std::chrono::milliseconds port_file = 20s;
  };
  // A path outside /devtools/browser/ counts as no port file yet, so the launch polls until its
  // limit. Port 0 does parse, and so fails later, at the connection. The replies cases get past
  // the connection and fail on a single request, whose error message becomes the launch error. The
  // 30 seconds in the last text are fixed wording: the limit used here is 1 s.
  const Case cases[] = {
      {"bad line 2",
       {{"port_file", {{0, "{port}\n/devtools/page/x"}}}},
       "The browser didn't open its debugging port in time.",
       3s},
      {"port 0",
       {{"port_file", {{0, "0\n/devtools/browser/x"}}}},
       "Couldn't connect to the browser: IO error: Connection refused (os error 111)"},
      {"refused Page.enable",
       {{"replies", {{"Page.enable", {{"error", {{"message", "Not allowed"}}}}}}}},
       "Not allowed"},
      {"error without message",
       {{"replies", {{"Target.getTargets", {{"error", nullptr}}}}}},
       "The browser refused."},
      {"never answered",
       {{"replies", {{"Target.attachToTarget", "silent"}}}},
       "The browser didn't answer Target.attachToTarget within 30 seconds."},
  };
  for (const auto& c : cases) {
    FakeRun run;
    // The 1 s call limit keeps the never answered case short; poll is the pause between looks at
    // the port file.
    auto launched = run.launch(c.script, {.port_file = c.port_file, .poll = 150ms, .call = 1s});
    ASSERT_FALSE(launched) << c.label;
    EXPECT_EQ(launched.error(), c.error) << c.label;
    // The fake was ended: nothing is left running on the profile.
    EXPECT_EQ(find_browser_pids(run.profile), std::vector<pid_t>{}) << c.label;
  }
}

TEST(FakeBrowser, ExitBeforeThePortFileIsTheStillOpenText) {
  FakeRun run;
  // A script the fake cannot read makes it exit at once, as a browser does on a
  // profile in use.
  write_file(run.profile / "fake-script.json", "not json");
  // Calls launch_browser directly, since run.launch() would overwrite the broken script with valid
  // JSON.
  auto launched = asio::co_spawn(shell::Runtime::get().io(),
                                 launch_browser(kFake, run.profile, nullptr), asio::use_future)
                      .get();
  ASSERT_FALSE(launched);
  // An exit before the port file appears is reported as a profile in use, whatever the real cause
  // of the exit was.
  EXPECT_EQ(launched.error(),
            "The Quenfold browser window is still open. Close it, then try again: the review "
            "needs it to itself.");
}

}  // namespace
}  // namespace quenfold::browser
