// Against Debian's real Chromium, through the headless test wrapper.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <mutex>
#include <thread>

#include "src/browser/launch.h"
#include "src/browser/leftovers.h"
#include "src/browser/profile.h"
#include "src/shell/runtime.h"
#include "support/test_limits.h"
#include "tests/support/temp_dir.h"

namespace quenfold::browser {
namespace {

using quenfold::testing::test_limit;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const fs::path kChromium = fs::path(QUENFOLD_SOURCE_DIR) / "testing" / "chromium-headless";

template <class T>
T run_task(asio::awaitable<T> task) {
  return asio::co_spawn(shell::Runtime::get().io(), std::move(task), asio::use_future).get();
}

// Collects what the reader hands to the event callback.
struct Events {
  std::mutex mutex;
  std::vector<json> seen;
  CdpEventCallback callback() {
    return [this](json event) {
      std::lock_guard lock(mutex);
      seen.push_back(std::move(event));
    };
  }
  size_t closed_count() {
    std::lock_guard lock(mutex);
    return std::count(seen.begin(), seen.end(), json{{"method", "closed"}});
  }
};

std::optional<platform::ExitStatus> wait_exit(CdpConnection& connection,
                                              std::chrono::milliseconds limit) {
  return connection.with_child([&](platform::Child& child) {
    auto status = child.wait_for(test_limit(limit));
    return status ? *status : std::nullopt;
  });
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + test_limit(limit);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(Chromium, LaunchAttachEvaluateAndClose) {
  TempDir dir;
  fs::path profile = dir.path() / "browser-profile-iterate" / "shop";
  // A port file left by an earlier browser must not be used.
  write_file(profile / "DevToolsActivePort", "1\n/devtools/browser/stale");
  Events events;
  auto launched = run_task(launch_browser(kChromium, profile, events.callback()));
  ASSERT_TRUE(launched) << launched.error();
  auto connection = *launched;
  EXPECT_FALSE(connection->page_session().empty());
  EXPECT_NE(read_file(profile / "DevToolsActivePort").substr(0, 2), "1\n");
  EXPECT_EQ(json::parse(read_file(profile / "Default" / "Preferences"))["translate"]["enabled"],
            false);

  auto value = run_task(cdp_call(connection, std::string("Runtime.evaluate"),
                                 {{"expression", "6 * 7"}, {"returnByValue", true}}, true));
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)["result"]["value"], 42);

  auto unknown = run_task(cdp_call(connection, std::string("No.suchMethod"), json::object(), true));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "'No.suchMethod' wasn't found");

  // The browser-level close ends the process by itself, and the reader then
  // gives the closing notice once.
  auto closed = run_task(cdp_call(connection, std::string("Browser.close"), json::object(), false));
  (void)closed;  // the reply may or may not make it out before the socket goes
  auto status = wait_exit(*connection, 10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_TRUE(wait_until([&] { return events.closed_count() == 1; }, 5s));
  auto after = run_task(cdp_call(connection, std::string("Page.enable"), json::object(), true, 2s));
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error() == "The browser closed." ||
              after.error() == "The browser didn't answer Page.enable within 30 seconds.")
      << after.error();
  kill_browser_child(*connection);  // already ended: returns at once
  kill_browser_child(*connection);
}

TEST(Chromium, SecondLaunchOnAProfileInUseFails) {
  TempDir dir;
  fs::path profile = dir.path() / "shop";
  auto first = run_task(launch_browser(kChromium, profile, nullptr));
  ASSERT_TRUE(first) << first.error();
  auto second = run_task(launch_browser(kChromium, profile, nullptr));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            "The Quenfold browser window is still open. Close it, then try again: the review "
            "needs it to itself.");
  kill_browser_child(**first);
  auto status = wait_exit(**first, 0ms);
  ASSERT_TRUE(status);  // reaped by the kill
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST(Chromium, LeftoverOnTheProfileIsFoundAndEnded) {
  TempDir dir;
  fs::path profile = dir.path() / "shop";
  auto leftover = spawn_browser(kChromium, profile, {"--remote-debugging-port=0"}, "about:blank");
  ASSERT_TRUE(leftover) << leftover.error();
  // Another site's profile whose name begins with this one's.
  platform::SpawnOptions other;
  other.program = "/bin/sh";
  other.args = {"-c", "sleep 60; :", "sh", "--user-data-dir=" + profile.string() + "2"};
  other.stdout_mode = other.stderr_mode = platform::Stdio::kNull;
  auto bystander = platform::spawn(other);
  ASSERT_TRUE(bystander);
  // The browser's helpers start after its main process; give them time to show.
  ASSERT_TRUE(wait_until([&] { return fs::exists(profile / "DevToolsActivePort"); }, 20s));

  EXPECT_EQ(find_browser_pids(profile), std::vector<pid_t>{leftover->pid()});
  run_task(end_leftover_browsers(profile));
  auto status = leftover->wait_for(5s);
  ASSERT_TRUE(status && *status);
  // Its helpers follow their main process out.
  EXPECT_TRUE(wait_until([&] { return find_browser_pids(profile).empty(); }, 5s));
  EXPECT_EQ(bystander->try_wait().value(), std::nullopt);  // still running
}

}  // namespace
}  // namespace quenfold::browser
