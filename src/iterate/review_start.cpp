/*
 * Starts a review: launches the browser on the site's profile, opens and attaches to a new window,
 * installs the overlay, navigates, and only then puts the session in the slot. iterate_start holds
 * the start turn throughout and looks at the stop count between its long steps, so a stop during
 * the launch ends the new browser. Until it is stored, the session is out of reach of the other
 * commands, so each failure after the launch has to end the browser here. The clean-up of leftover
 * browsers takes the same turn, so it never runs in the middle of a start.
 */
#include "src/iterate/review_start.h"

// GCC 12 misreads Asio's coroutine frame allocator (its operator new and
// delete do match) once the frames are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/use_awaitable.hpp>
#include <system_error>

#include "src/browser/launch.h"
#include "src/browser/leftovers.h"
#include "src/browser/profile.h"
#include "src/shell/runtime.h"

namespace quenfold::iterate {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Takes its arguments by value, because they must live in the coroutine's frame across the wait.
// The reply's content is dropped; only success or the error text is passed on.
asio::awaitable<std::expected<void, std::string>> page_call(ReviewSession connection,
                                                            std::string method, json params) {
  auto reply =
      co_await browser::cdp_call(std::move(connection), std::move(method), std::move(params), true);
  if (!reply) co_return std::unexpected(reply.error());
  co_return std::expected<void, std::string>{};
}

// The review page's calls before it comes to the front, in order.
std::vector<std::pair<std::string, json>> setup_calls(const std::string& overlay) {
  std::vector<std::pair<std::string, json>> calls;
  // A domain sends its events only once enabled, so these calls precede the navigation; otherwise
  // events of the first load would be missed.
  calls.emplace_back("Page.enable", json::object());
  calls.emplace_back("Runtime.enable", json::object());
  calls.emplace_back("Network.enable", json::object());
  calls.emplace_back("Runtime.addBinding",
                     json{{"name", kBindingName}, {"executionContextName", kOverlayWorld}});
  // Applies only to documents created afterwards, so it too must come before Page.navigate. The
  // script runs in the world the binding was added to, which lets the overlay call it while the
  // page's own scripts don't see it.
  calls.emplace_back("Page.addScriptToEvaluateOnNewDocument",
                     json{{"source", overlay}, {"worldName", kOverlayWorld}});
  return calls;
}

asio::awaitable<std::expected<void, std::string>> set_up_review_page(ReviewSession connection,
                                                                     std::string url,
                                                                     std::string overlay) {
  for (const auto& [method, params] : setup_calls(overlay)) {
    auto done = co_await page_call(connection, method, params);
    // The first failing call ends the setup, and the address is then never opened.
    if (!done) co_return done;
  }
  auto front = co_await page_call(connection, std::string("Page.bringToFront"), json::object());
  (void)front;
  json navigate = {{"url", url}};
  co_return co_await page_call(connection, std::string("Page.navigate"), navigate);
}

}  // namespace

// Malformed entries are skipped and anything but an array gives an empty list, so an odd reply
// reads as "no pages" and not as an error.
std::vector<std::string> page_target_ids(const json& infos) {
  std::vector<std::string> ids;
  if (!infos.is_array()) return ids;
  for (const auto& info : infos) {
    if (!info.is_object()) continue;
    auto type = info.find("type");
    auto id = info.find("targetId");
    if (type == info.end() || *type != "page" || id == info.end() || !id->is_string()) continue;
    ids.push_back(id->get<std::string>());
  }
  return ids;
}

asio::awaitable<std::expected<std::vector<std::string>, std::string>> list_page_targets(
    ReviewSession connection) {
  auto reply = co_await browser::cdp_call(std::move(connection), std::string("Target.getTargets"),
                                          json::object(), false);
  if (!reply) co_return std::unexpected(reply.error());
  json infos = reply->is_object() ? reply->value("targetInfos", json()) : json();
  co_return page_target_ids(infos);
}

// Finds the new window by comparison: the page targets are listed before the script runs, and the
// first id missing from that list is taken as the window. If it was {A} and a later listing is {A,
// B}, the window is B.
asio::awaitable<std::expected<void, std::string>> open_review_window(
    ReviewSession connection, std::shared_ptr<ReviewPageSession> page_session) {
  auto before = co_await list_page_targets(connection);
  if (!before) co_return std::unexpected(before.error());
  // With userGesture the browser treats the script as started by the user, so its pop-up blocking
  // doesn't stop the window.
  json open_params = {{"expression", kOpenWindowScript}, {"userGesture", true}};
  auto opened =
      co_await browser::cdp_call(connection, std::string("Runtime.evaluate"), open_params, true);
  if (!opened) co_return std::unexpected(opened.error());

  std::optional<std::string> window;
  // Waits before each listing, up to 50 × 100 ms = 5 s plus the time of the calls. A listing that
  // fails ends the search at once.
  for (int attempt = 0; attempt < 50 && !window; ++attempt) {
    co_await sleep_for(std::chrono::milliseconds(100));
    auto listing = co_await list_page_targets(connection);
    if (!listing) co_return std::unexpected(listing.error());
    for (const auto& id : *listing) {
      if (std::find(before->begin(), before->end(), id) == before->end()) {
        window = id;
        break;
      }
    }
  }
  if (!window) co_return std::unexpected(std::string(kNoWindow));

  // With flatten, the window's messages travel over the same connection, marked with their session
  // id.
  json attach_params = {{"targetId", *window}, {"flatten", true}};
  auto attached = co_await browser::cdp_call(connection, std::string("Target.attachToTarget"),
                                             attach_params, false);
  if (!attached) co_return std::unexpected(attached.error());
  std::string session;
  if (attached->is_object()) {
    if (auto id = attached->find("sessionId"); id != attached->end() && id->is_string()) {
      session = id->get<std::string>();
    }
  }
  {
    // The id goes to two readers: the event forwarder, which compares it under this lock, and the
    // connection.
    std::lock_guard lock(page_session->mutex);
    page_session->id = session;
  }
  connection->set_page_session(session);
  // The earlier pages are closed only after the new window is attached, so the browser isn't left
  // without a page. A page that won't close doesn't fail the start.
  for (const auto& id : *before) {
    json close_params = {{"targetId", id}};
    auto closed = co_await browser::cdp_call(connection, std::string("Target.closeTarget"),
                                             close_params, false);
    (void)closed;
  }
  co_return std::expected<void, std::string>{};
}

asio::awaitable<Outcome> iterate_start(std::optional<fs::path> browser, std::string site,
                                       std::string url, std::string overlay,
                                       shell::Channel events) {
  StartTurn turn = co_await StartTurn::wait();
  // Read once the turn is held, so a stop noted while this start was still queueing doesn't cancel
  // it; only later ones do.
  const uint64_t stops_at_start = ReviewSessionSlot::get().stops();
  auto stopped = [stops_at_start] { return ReviewSessionSlot::get().stops() != stops_at_start; };
  // The address, profile and browser are checked before the previous review is touched, so a
  // refusal here leaves that review open.
  auto checked = check_review_url(url);
  if (!checked) co_return std::unexpected(checked.error());
  auto profile = browser::browser_profile_dir(site);
  if (!profile) co_return std::unexpected(profile.error());
  if (!browser) co_return std::unexpected(browser::no_browser_error());
  if (auto made = browser::make_private_profile(*profile); !made) {
    co_return std::unexpected(made.error());
  }

  // From here until the new session is stored the slot is empty, and commands that need a session
  // answer kNotOpen.
  if (ReviewSession previous = ReviewSessionSlot::get().take()) {
    co_await close_browser(std::move(previous));
  }
  co_await browser::end_leftover_browsers(*profile);
  if (stopped()) co_return std::unexpected(std::string(kStopped));

  // Shared with the forwarder because the id is known only after the launch, when events may
  // already be arriving.
  auto page_session = std::make_shared<ReviewPageSession>();
  auto forwarder = std::make_shared<ReviewEventForwarder>();
  forwarder->events = std::move(events);
  forwarder->page_session = page_session;
  browser::CdpEventCallback on_event = [forwarder](json event) {
    forward_review_event(*forwarder, std::move(event));
  };
  // Leaves the callback as the forwarder's owner; a reference kept here would hold the event
  // channel open until this coroutine ends, even if the launch fails.
  forwarder.reset();
  auto launched = co_await browser::launch_browser(*browser, *profile, std::move(on_event));
  if (!launched) co_return std::unexpected(launched.error());
  ReviewSession session = std::move(*launched);

  // Starts out as success. A stop therefore skips the remaining steps without an error and falls
  // through to store_unless_stopped, which refuses the session.
  std::expected<void, std::string> ready;
  if (!stopped()) ready = co_await open_review_window(session, page_session);
  if (ready && !stopped()) ready = co_await set_up_review_page(session, url, overlay);
  if (!ready) {
    browser::kill_browser_child(*session);
    // When a stop arrived as well, its sentence takes the place of the step's own error.
    co_return std::unexpected(stopped() ? std::string(kStopped) : ready.error());
  }
  // Catches a stop that came after the last check. The turn is still held while the browser
  // closes, so the waiting stop goes on only afterwards.
  if (!ReviewSessionSlot::get().store_unless_stopped(session, stops_at_start)) {
    co_await close_browser(std::move(session));
    co_return std::unexpected(std::string(kStopped));
  }
  co_return json(nullptr);
}

asio::awaitable<void> end_leftover_reviews() {
  StartTurn turn = co_await StartTurn::wait();
  // A profile that can't be made private is still cleared of its leftover browsers.
  for (const auto& profile : browser::review_profiles(browser::app_data_dir())) {
    (void)browser::make_private_profile(profile);
    co_await browser::end_leftover_browsers(profile);
  }
}

asio::awaitable<Outcome> iterate_start_command(std::string site, std::string url,
                                               std::string overlay, shell::Channel events) {
  std::optional<fs::path> executable;
  // If no browser is found the path stays empty, and iterate_start reports that after checking the
  // address and the profile.
  if (auto found = browser::find_browser()) executable = found->executable;
  co_return co_await iterate_start(std::move(executable), std::move(site), std::move(url),
                                   std::move(overlay), std::move(events));
}

}  // namespace quenfold::iterate
