// The review commands against testing/fake-browser, for window states and
// failures a real headless browser cannot be made to show.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "src/browser/launch.h"
#include "src/browser/profile.h"
#include "src/browser/text_lines.h"
#include "src/iterate/review_start.h"
#include "src/shell/runtime.h"
#include "tests/support/command_call.h"
#include "tests/support/recording_channel.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_home.h"

namespace quenfold::iterate {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::call_command;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const fs::path kFake = fs::path(QUENFOLD_SOURCE_DIR) / "testing" / "fake-browser";

// Runs the task on the runtime's io context and blocks the calling thread until it ends. An
// exception thrown in the task comes out of get() here. Calling it from a thread that serves that
// io context could leave the task waiting for its own caller.
template <class T>
T run_task(asio::awaitable<T> task) {
  return asio::co_spawn(shell::Runtime::get().io(), std::move(task), asio::use_future).get();
}

// One page target, P1, and the session S1 that attaching to it yields. S1 comes back in the
// viewport test below, as the session an emulation request must name.
const json kLaunchReplies = {
    {"Target.getTargets",
     {{"result", {{"targetInfos", {{{"type", "page"}, {"targetId", "P1"}}}}}}}},
    {"Target.attachToTarget", {{"result", {{"sessionId", "S1"}}}}}};

// A fake browser put in the slot as the open review.
struct FakeReview {
  TempDir dir;
  fs::path profile = dir.path() / "shop";

  // Writes the script, launches the fake and stores the session, in that order, since the commands
  // under test find their browser through the slot.
  explicit FakeReview(const json& script_replies) {
    json replies = script_replies;
    // update() overwrites equal keys, so a test's own script cannot replace the two launch
    // replies.
    replies.update(kLaunchReplies);
    write_file(profile / "fake-script.json", json{{"replies", replies}}.dump());
    auto launched = run_task(browser::launch_browser(kFake, profile, nullptr));
    // Nothing is in the slot yet, so it does no harm that the destructor does not run after a
    // throw from the constructor.
    if (!launched) throw std::runtime_error(launched.error());
    ReviewSessionSlot::get().store(*launched);
  }
  // The body runs before the members are destroyed, so the session is shut down while the
  // profile's folder still exists.
  ~FakeReview() { iterate_shutdown(); }

  // The requests after the launch's attach, without their ids.
  std::vector<json> requests() {
    std::vector<json> out;
    bool attached = false;
    std::string text = read_file(profile / "fake-requests.jsonl");
    for (auto line : browser::split_lines(text)) {
      json request = json::parse(line);
      if (attached) {
        // Without ids the expected requests do not depend on how many were sent before them.
        request.erase("id");
        out.push_back(request);
      }
      // Set after the check above, so the attach request itself is left out along with what came
      // before it.
      attached = attached || request.value("method", "") == "Target.attachToTarget";
    }
    return out;
  }
  // Gives only the params, in sending order. A test that needs another part of a request, such as
  // its sessionId, has to search requests() itself.
  std::vector<json> methods_named(const std::string& method) {
    std::vector<json> out;
    for (auto& request : requests()) {
      if (request["method"] == method) out.push_back(request["params"]);
    }
    return out;
  }
};

// The outer result is the protocol's reply and the inner one the evaluated value, here an array of
// three numbers.
json metrics(double inner, double outer) {
  return {{"result", {{"result", {{"value", {inner, 900, outer}}}}}}};
}

// The page reports 1440 inside and outside, so there is no frame to add and the window is set to
// 1440. The scripted bounds then say 1442, two off, which brings one more request with the full
// bounds. That reply never changes, so a second correction would show up as a fourth entry.
TEST(ReviewFakeViewport, MaximisedWindowIsPolledThenResizedAndCorrectedOnce) {
  FakeReview review({{"Runtime.evaluate", metrics(1440, 1440)},
                     {"Browser.getWindowForTarget",
                      {{"result", {{"windowId", 7}, {"bounds", {{"windowState", "maximized"}}}}}}},
                     {"Browser.getWindowBounds",
                      {{"result",
                        {{"bounds",
                          {{"windowState", "maximized"},
                           {"left", 1},
                           {"top", 2},
                           {"width", 1442},
                           {"height", 900}}}}}}}});
  // Width 0 ends in a cleared override even with mobile set, as the checks below show.
  auto answer = call_command("iterate_viewport", {{"width", 0}, {"mobile", true}});
  EXPECT_EQ(answer.text, "null");
  // Each read says maximized, so the exact count shows that the polling gives up by itself and the
  // resize goes ahead.
  EXPECT_EQ(review.methods_named("Browser.getWindowBounds").size(), 21u);
  EXPECT_EQ(review.methods_named("Browser.setWindowBounds"),
            (std::vector<json>{
                {{"windowId", 7}, {"bounds", {{"windowState", "normal"}}}},
                {{"windowId", 7}, {"bounds", {{"width", 1440}}}},
                {{"windowId", 7},
                 {"bounds", {{"left", 1}, {"top", 2}, {"width", 1440}, {"height", 900}}}}}));
  EXPECT_TRUE(review.methods_named("Emulation.setDeviceMetricsOverride").empty());
  auto requests = review.requests();
  auto clear = std::find_if(requests.begin(), requests.end(), [](const json& r) {
    return r["method"] == "Emulation.clearDeviceMetricsOverride";
  });
  // Must be fatal, because the next line dereferences the iterator.
  ASSERT_NE(clear, requests.end());
  EXPECT_EQ((*clear)["sessionId"], "S1");
}

// The frame is 790 - 780 = 10, so a page of 768 needs a window of 768 + 10 = 778. The scripted
// bounds say 779, and a difference of one is left alone, so there is a single resize. The window
// id is text here and a number above: it goes back as it came.
TEST(ReviewFakeViewport, NormalWindowOffByOneIsLeftAndTheFrameIsAdded) {
  FakeReview review({{"Runtime.evaluate", metrics(780, 790)},
                     {"Browser.getWindowForTarget",
                      {{"result", {{"windowId", "w"}, {"bounds", {{"windowState", "normal"}}}}}}},
                     {"Browser.getWindowBounds",
                      {{"result", {{"bounds", {{"windowState", "normal"}, {"width", 779}}}}}}}});
  auto answer = call_command("iterate_viewport", {{"width", 768}, {"mobile", false}});
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(review.methods_named("Browser.setWindowBounds"),
            (std::vector<json>{{{"windowId", "w"}, {"bounds", {{"width", 778}}}}}));
  // The page stays 780 wide: the width is emulated.
  EXPECT_EQ(review.methods_named("Emulation.setDeviceMetricsOverride"),
            (std::vector<json>{
                {{"width", 768}, {"height", 0}, {"deviceScaleFactor", 0}, {"mobile", false}}}));
}

// Without a window id there is nothing to resize, yet the command still answers null and sends the
// emulation request. The evaluated value is no array either, so no page width is known, and the
// override goes out with width 0 instead of 390, which keeps the mobile flag but leaves the width
// alone.
TEST(ReviewFakeViewport, FailedWindowLookupSkipsTheFitting) {
  FakeReview review({{"Runtime.evaluate", {{"result", {{"result", {{"value", "no array"}}}}}}},
                     {"Browser.getWindowForTarget", {{"error", {{"message", "no window"}}}}}});
  EXPECT_EQ(call_command("iterate_viewport", {{"width", 390}, {"mobile", true}}).text, "null");
  EXPECT_TRUE(review.methods_named("Browser.setWindowBounds").empty());
  EXPECT_EQ(review.methods_named("Emulation.setDeviceMetricsOverride"),
            (std::vector<json>{
                {{"width", 0}, {"height", 0}, {"deviceScaleFactor", 0}, {"mobile", true}}}));
}

TEST(ReviewFakeCapture, RequestsAndReplies) {
  FakeReview review(
      {{"Page.captureScreenshot", {{"result", {{"data", 5}}}}},
       {"Runtime.evaluate", {{"result", {{"exceptionDetails", {{"text", "Uncaught"}}}}}}}});
  // The scripted image data is the number 5, not text, so both calls must report a missing image.
  // The four clip numbers turn into named fields with a scale of 1, and a call without a clip
  // sends no clip key at all.
  auto shot = call_command("iterate_screenshot", {{"clip", {1, 2, 3, 4}}});
  EXPECT_EQ(shot.text, "The browser returned no image.");
  EXPECT_EQ(call_command("iterate_screenshot", json::object()).text,
            "The browser returned no image.");
  EXPECT_EQ(review.methods_named("Page.captureScreenshot"),
            (std::vector<json>{
                {{"format", "png"},
                 {"clip", {{"x", 1.0}, {"y", 2.0}, {"width", 3.0}, {"height", 4.0}, {"scale", 1}}}},
                {{"format", "png"}}}));
  // A negative context id is passed on unchanged, and the exception's text becomes the command's
  // error.
  EXPECT_EQ(call_command("iterate_eval", {{"expression", "x"}, {"context", -3}}).text, "Uncaught");
  EXPECT_EQ(review.methods_named("Runtime.evaluate").back(), json({{"expression", "x"},
                                                                   {"returnByValue", true},
                                                                   {"awaitPromise", true},
                                                                   {"contextId", -3}}));
}

TEST(ReviewFakeCapture, ExceptionWithoutTextOrDescription) {
  json details = {{"exception", json::object()}};
  FakeReview review(json{{"Runtime.evaluate", {{"result", {{"exceptionDetails", details}}}}}});
  EXPECT_EQ(call_command("iterate_eval", {{"expression", "x"}}).text, "the page threw");
}

// iterate_front hands on the browser's message, while iterate_navigate answers null although the
// reply holds an errorText. The capital letters in the host would reveal any rewriting of the
// address.
TEST(ReviewFakeNavigate, FrontFailureIsIgnoredAndTheAddressGoesUnchanged) {
  FakeReview review({{"Page.bringToFront", {{"error", {{"message", "no front"}}}}},
                     {"Page.navigate", {{"result", {{"errorText", "net::ERR_FAILED"}}}}}});
  EXPECT_EQ(call_command("iterate_front", json::object()).text, "no front");
  EXPECT_EQ(call_command("iterate_navigate", {{"url", "http://LOCALHOST:8080/A"}}).text, "null");
  EXPECT_EQ(review.methods_named("Page.navigate"),
            (std::vector<json>{{{"url", "http://LOCALHOST:8080/A"}}}));
}

// Goes through iterate_start instead of FakeReview, so the script has to lie in the profile folder
// of the same site name. It covers the two launch requests and no window lookup.
TEST(ReviewFakeStart, NoWindowEndsTheNewBrowserAndStillSendsClosed) {
  auto profile = browser::browser_profile_dir("fakeSite");
  ASSERT_TRUE(profile);
  write_file(*profile / "fake-script.json", json{{"replies", kLaunchReplies}}.dump());
  auto sink = std::make_shared<testing::RecordingSink>();
  auto started = run_task(
      iterate_start(kFake, "fakeSite", "https://shop.example/", "", shell::Channel(3, sink)));
  EXPECT_EQ(started.error(), std::string(kNoWindow));
  // The closed message may arrive after the start has returned, hence the wait. The empty check
  // protects back().
  EXPECT_TRUE(sink->wait([&] {
    auto seen = sink->messages(3);
    return !seen.empty() && seen.back() == json({{"method", "closed"}});
  }));
  EXPECT_FALSE(current_session());
}

}  // namespace
}  // namespace quenfold::iterate
