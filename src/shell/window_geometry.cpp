#include "src/shell/window_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quenfold::shell {

namespace {

// The frame is not known before a window is shown; this is a usual one.
constexpr double kFallbackFrameWidth = 16;
constexpr double kFallbackFrameHeight = 48;

int32_t to_pixels(double value) {
  if (std::isnan(value)) return 0;
  double rounded = std::round(value);  // halves away from zero
  return static_cast<int32_t>(std::clamp(rounded, double(std::numeric_limits<int32_t>::min()),
                                         double(std::numeric_limits<int32_t>::max())));
}

// The smaller of the two; the request stays when the comparison is undefined.
double fit(double requested, double room) {
  if (std::isnan(requested) || std::isnan(room)) return requested;
  return std::min(requested, room);
}

}  // namespace

Placement fit_and_centre(const WorkArea& area, double width, double height,
                         std::optional<std::pair<double, double>> decorations) {
  const double s = area.scale;
  auto [frame_w, frame_h] =
      decorations.value_or(std::pair{kFallbackFrameWidth, kFallbackFrameHeight});
  Placement out;
  out.inner_width = fit(width, area.width / s - frame_w);
  out.inner_height = fit(height, area.height / s - frame_h);
  int32_t outer_w = to_pixels((out.inner_width + frame_w) * s);
  int32_t outer_h = to_pixels((out.inner_height + frame_h) * s);
  out.x = area.x + std::max<int64_t>(int64_t(area.width) - outer_w, 0) / 2;
  out.y = area.y + std::max<int64_t>(int64_t(area.height) - outer_h, 0) / 2;
  return out;
}

WindowSize fixed_size_within(const WorkArea& area, WindowSize wanted, WindowSize least) {
  Placement p = fit_and_centre(area, wanted.width, wanted.height, std::pair{0.0, 0.0});
  return {std::max(int(p.inner_width), least.width), std::max(int(p.inner_height), least.height)};
}

}  // namespace quenfold::shell
