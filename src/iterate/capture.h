#pragma once

// Pictures of the reviewed page and expressions evaluated in it.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "src/iterate/clip.h"
#include "src/iterate/review_session.h"

namespace quenfold::iterate {

// The PNG as the browser's base64 text.
asio::awaitable<Outcome> iterate_screenshot(std::optional<Clip> clip);
asio::awaitable<Outcome> iterate_eval(std::string expression, std::optional<int64_t> context);

}  // namespace quenfold::iterate
