#pragma once

// The reviewed page at desktop, tablet or mobile width: the window resized
// where it can be, device-metrics emulation where it can't.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "src/iterate/review_session.h"

namespace quenfold::iterate {

struct ViewportMetrics {
  double inner_width = 0;
  double inner_height = 0;
  double outer_width = 0;
  bool operator==(const ViewportMetrics&) const = default;
};

asio::awaitable<std::expected<ViewportMetrics, std::string>> read_viewport_metrics(
    ReviewSession connection);
// The window's "bounds", or null.
asio::awaitable<nlohmann::json> get_window_bounds(ReviewSession connection,
                                                  nlohmann::json window_id);
// The "Emulation.setDeviceMetricsOverride" params, or none when the window
// alone gives the width.
std::optional<nlohmann::json> viewport_metrics_params(uint32_t width, bool mobile,
                                                      double inner_width);

asio::awaitable<Outcome> iterate_viewport(uint32_t width, bool mobile);

}  // namespace quenfold::iterate
