#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace quenfold::shell {

struct WorkArea {
  int32_t x = 0, y = 0;  // physical pixels
  int32_t width = 0, height = 0;
  double scale = 1;
};

struct Placement {
  double inner_width = 0, inner_height = 0;  // logical
  int32_t x = 0, y = 0;                      // physical
};

// Fits a window asking for `width` x `height` (logical) into the work area and
// centres it there; a dimension that still does not fit starts at the area's
// edge. `decorations` is the frame's size in logical units when known.
Placement fit_and_centre(const WorkArea& area, double width, double height,
                         std::optional<std::pair<double, double>> decorations);

struct WindowSize {
  int width = 0, height = 0;  // logical
};

// The size of a window without a frame that cannot be resized: `wanted`, cut
// to the work area, but never below `least`.
WindowSize fixed_size_within(const WorkArea& area, WindowSize wanted, WindowSize least);

}  // namespace quenfold::shell
