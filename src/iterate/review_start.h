#pragma once

// Opening a site for review: a fresh browser on the site's profile, its own
// 1440 x 900 window with the notes overlay and its binding, events streaming
// to the interface.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "src/iterate/event_forwarder.h"
#include "src/iterate/review_session.h"
#include "src/shell/channel.h"

namespace quenfold::iterate {

inline constexpr std::string_view kOpenWindowScript =
    "void window.open('about:blank', '_blank', 'popup,width=1440,height=900')";
inline constexpr std::string_view kOverlayWorld = "quenfold-studio-notes";
inline constexpr std::string_view kNoWindow = "The browser didn't open the review's window.";

// The "targetId" of each element whose "type" is "page", in order.
std::vector<std::string> page_target_ids(const nlohmann::json& infos);

asio::awaitable<std::expected<std::vector<std::string>, std::string>> list_page_targets(
    ReviewSession connection);

asio::awaitable<std::expected<void, std::string>> open_review_window(
    ReviewSession connection, std::shared_ptr<ReviewPageSession> page_session);

// The body of the command; `browser` is the executable find_browser() gave
// (none: no browser installed).
asio::awaitable<Outcome> iterate_start(std::optional<std::filesystem::path> browser,
                                       std::string site, std::string url, std::string overlay,
                                       shell::Channel events);

// At start-up, once this is the app's only copy: browsers an earlier run
// left on any site's profile are ended (a crash leaves them running), and
// profiles an earlier version left readable are made private.
asio::awaitable<void> end_leftover_reviews();

// The command: the installed browser, one start at a time.
asio::awaitable<Outcome> iterate_start_command(std::string site, std::string url,
                                               std::string overlay, shell::Channel events);

}  // namespace quenfold::iterate
