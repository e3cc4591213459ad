#pragma once

// The one open review: its process-wide slot, the address rule, and the
// commands that stop it, bring it to the front and send it elsewhere.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "src/browser/cdp_connection.h"

namespace quenfold::iterate {

namespace asio = boost::asio;

using ReviewSession = std::shared_ptr<browser::CdpConnection>;
using Outcome = std::expected<nlohmann::json, std::string>;

inline constexpr std::string_view kNotOpen = "The site isn't open in the Quenfold browser.";

// One lock around the open review. The lock is never held across a wait on
// the browser, except by the exit, which kills the browser under it.
class ReviewSessionSlot {
 public:
  static ReviewSessionSlot& get();

  ReviewSession copy();
  ReviewSession take();
  // A session still held is released without closing its browser.
  void store(ReviewSession session);
  // Takes the session and kills its browser at once, under the lock.
  void take_and_kill();

  // Stops asked for so far. A start notes the count when it begins and stores
  // its session only when no stop came since; otherwise it ends its browser.
  uint64_t stops();
  void note_stop();
  bool store_unless_stopped(ReviewSession session, uint64_t stops_at_start);

 private:
  std::mutex mutex_;
  ReviewSession session_;
  uint64_t stops_ = 0;
};

// Starts run one at a time: two overlapping starts would each launch a
// browser and only one would stay in the slot, the other out of reach. A stop
// takes its turn too, so it waits for the start it interrupts.
class StartTurn {
 public:
  static asio::awaitable<StartTurn> wait();
  StartTurn(StartTurn&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  StartTurn& operator=(StartTurn&&) = delete;
  ~StartTurn();

 private:
  StartTurn() = default;
  bool held_ = true;
};

inline constexpr std::string_view kStopped = "The review was stopped.";

std::expected<ReviewSession, std::string> current_session();

// https anywhere, http only on this computer.
std::expected<void, std::string> check_review_url(std::string_view url);

// Timings of close_browser; tests shorten them.
struct CloseLimits {
  std::chrono::milliseconds close_reply = std::chrono::seconds(5);
  int exit_checks = 20;
  std::chrono::milliseconds check_every = std::chrono::milliseconds(100);
};

// Asks the browser to close, waits for it to exit, kills it otherwise.
asio::awaitable<void> close_browser(ReviewSession session, CloseLimits limits = {});

// Waits on the run time's timers without holding a thread.
asio::awaitable<void> sleep_for(std::chrono::milliseconds duration);

asio::awaitable<Outcome> iterate_stop();
asio::awaitable<Outcome> iterate_front();
asio::awaitable<Outcome> iterate_navigate(std::string url);

// The exit hook: ends the review browser at once.
void iterate_shutdown();

}  // namespace quenfold::iterate
