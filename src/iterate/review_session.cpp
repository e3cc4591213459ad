/*
 * Holds the single open review and carries out the commands that use or end it. Commands work on a
 * copy of the session pointer, so the slot's lock isn't held while they wait for the browser. A
 * stop raises a counter, waits for its turn, then takes the session out and closes its browser. A
 * start compares that counter when it stores its session, which is how it learns of a stop that
 * came in between. The exit takes no turn and kills the browser directly.
 */
#include "src/iterate/review_session.h"

// GCC 12 misreads Asio's coroutine frame allocator (its operator new and
// delete do match) once the frames are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "src/browser/launch.h"
#include "src/common/url.h"
#include "src/shell/runtime.h"

namespace quenfold::iterate {

using nlohmann::json;

ReviewSessionSlot& ReviewSessionSlot::get() {
  // Lives as long as the process: threads still running at exit may use it.
  static auto* slot = new ReviewSessionSlot;
  return *slot;
}

ReviewSession ReviewSessionSlot::copy() {
  std::lock_guard lock(mutex_);
  return session_;
}

ReviewSession ReviewSessionSlot::take() {
  std::lock_guard lock(mutex_);
  return std::move(session_);
}

void ReviewSessionSlot::store(ReviewSession session) {
  // Declared before the lock, so it is destroyed after the unlock: if this was the last reference,
  // the old connection is torn down outside the mutex.
  ReviewSession released;
  std::lock_guard lock(mutex_);
  released = std::exchange(session_, std::move(session));
}

void ReviewSessionSlot::take_and_kill() {
  std::lock_guard lock(mutex_);
  ReviewSession session = std::move(session_);
  if (session) browser::kill_browser_child(*session);
}

uint64_t ReviewSessionSlot::stops() {
  std::lock_guard lock(mutex_);
  return stops_;
}

void ReviewSessionSlot::note_stop() {
  std::lock_guard lock(mutex_);
  ++stops_;
}

bool ReviewSessionSlot::store_unless_stopped(ReviewSession session, uint64_t stops_at_start) {
  ReviewSession released;
  std::lock_guard lock(mutex_);
  // Comparing and storing under one lock leaves no gap for a stop. If the count was 3 at the start
  // and is now 4, nothing is stored and the caller still has to end its browser.
  if (stops_ != stops_at_start) return false;
  released = std::exchange(session_, std::move(session));
  return true;
}

namespace {

using Gate = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// A channel with room for one message serves as a lock for coroutines: sending takes the turn,
// receiving gives it back, and a second sender is suspended without blocking a thread.
Gate& start_gate() {
  static Gate gate(shell::Runtime::get().io().get_executor(), 1);
  return gate;
}

}  // namespace

asio::awaitable<StartTurn> StartTurn::wait() {
  co_await start_gate().async_send(boost::system::error_code{}, asio::use_awaitable);
  co_return StartTurn();
}

StartTurn::~StartTurn() {
  // A moved-from turn has `held_` false, so the gate is released once, by the last owner.
  if (held_) start_gate().try_receive([](boost::system::error_code) {});
}

std::expected<ReviewSession, std::string> current_session() {
  ReviewSession session = ReviewSessionSlot::get().copy();
  if (!session) return std::unexpected(std::string(kNotOpen));
  return session;
}

std::expected<void, std::string> check_review_url(std::string_view url) {
  auto parsed = common::parse_url(url);
  if (!parsed) return std::unexpected("Not a web address: " + std::string(url));
  const auto& host = parsed->host;
  // The whole host is compared, so a name that merely begins with "localhost" is refused over
  // http.
  bool local = host && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]");
  if (parsed->scheme == "https" || (parsed->scheme == "http" && local)) return {};
  return std::unexpected(
      "Only https pages open for a review, or http on this computer (localhost), not " +
      std::string(url));
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> close_browser(ReviewSession session, CloseLimits limits) {
  auto closed = co_await browser::cdp_call(session, std::string("Browser.close"), json::object(),
                                           false, limits.close_reply);
  (void)closed;
  // The reply doesn't matter, since the process exit decides. With the default limits the browser
  // gets up to 5 s to answer and about 20 × 100 ms = 2 s to exit before it is killed.
  for (int check = 0; check < limits.exit_checks; ++check) {
    bool exited = session->with_child([](platform::Child& child) {
      // A failed check and a child that is still running both count as not exited, so either one
      // leads to the kill in the end.
      auto status = child.try_wait();
      return status && status->has_value();
    });
    if (exited) co_return;
    co_await sleep_for(limits.check_every);
  }
  browser::kill_browser_child(*session);
}

asio::awaitable<Outcome> iterate_stop() {
  // Noted before the wait, so a start still launching ends its own browser.
  ReviewSessionSlot::get().note_stop();
  // Held until the browser has been closed, so the next start can't launch in the meantime.
  StartTurn turn = co_await StartTurn::wait();
  ReviewSession session = ReviewSessionSlot::get().take();
  if (session) co_await close_browser(std::move(session));
  co_return json(nullptr);
}

asio::awaitable<Outcome> iterate_front() {
  auto session = current_session();
  if (!session) co_return std::unexpected(session.error());
  auto reply =
      co_await browser::cdp_call(*session, std::string("Page.bringToFront"), json::object(), true);
  if (!reply) co_return std::unexpected(reply.error());
  co_return json(nullptr);
}

asio::awaitable<Outcome> iterate_navigate(std::string url) {
  auto checked = check_review_url(url);
  if (!checked) co_return std::unexpected(checked.error());
  auto session = current_session();
  if (!session) co_return std::unexpected(session.error());
  // Raising the window is a courtesy: if it fails, the navigation still goes ahead.
  auto front =
      co_await browser::cdp_call(*session, std::string("Page.bringToFront"), json::object(), true);
  (void)front;
  json params = {{"url", url}};
  auto reply = co_await browser::cdp_call(*session, std::string("Page.navigate"), params, true);
  if (!reply) co_return std::unexpected(reply.error());
  co_return json(nullptr);
}

void iterate_shutdown() { ReviewSessionSlot::get().take_and_kill(); }

}  // namespace quenfold::iterate
