#include "src/shell/window_geometry.h"

#include <gtest/gtest.h>

namespace quenfold::shell {
namespace {

TEST(WindowGeometry, FitsAndCentresOnTheWorkArea) {
  struct Case {
    WorkArea area;
    double width, height;
    Placement expected;
  };
  const Case cases[] = {
      // A 1366x728 work area at scale 1: the height is cut to fit.
      {{0, 0, 1366, 728, 1}, 520, 760, {520, 680, 415, 0}},
      // Room to spare: centred both ways.
      {{0, 0, 1920, 1080, 1}, 520, 760, {520, 760, 692, 136}},
      // A second monitor to the right, below a top panel.
      {{1920, 32, 1920, 1048, 1}, 440, 700, {440, 700, 1920 + 732, 32 + 150}},
      // Scale 2: logical sizes, physical positions.
      {{0, 0, 2732, 1456, 2}, 520, 760, {520, 680, 830, 0}},
  };
  for (const auto& c : cases) {
    Placement p = fit_and_centre(c.area, c.width, c.height, std::nullopt);
    EXPECT_DOUBLE_EQ(p.inner_width, c.expected.inner_width);
    EXPECT_DOUBLE_EQ(p.inner_height, c.expected.inner_height);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
  }
}

TEST(WindowGeometry, AFixedWindowShrinksToTheWorkAreaDownToItsLeast) {
  struct Case {
    WorkArea area;
    WindowSize expected;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1080, 1}, {1200, 660}},
      // A 1366x768 laptop at 125 %, below a top panel: 1093x582 logical.
      {{0, 0, 1366, 728, 1.25}, {1092, 600}},
      {{0, 27, 1024, 573, 1}, {1080, 600}},
      {{0, 0, 1200, 660, 1}, {1200, 660}},
  };
  for (const auto& c : cases) {
    WindowSize size = fixed_size_within(c.area, {1200, 660}, {1080, 600});
    EXPECT_EQ(size.width, c.expected.width) << c.area.width << "x" << c.area.height;
    EXPECT_EQ(size.height, c.expected.height) << c.area.width << "x" << c.area.height;
  }
}

TEST(WindowGeometry, KnownDecorationsAndTinyAreas) {
  Placement p = fit_and_centre({0, 0, 1000, 800, 1}, 520, 760, std::pair{0.0, 0.0});
  EXPECT_DOUBLE_EQ(p.inner_height, 760);
  EXPECT_EQ(p.y, 20);
  // Smaller than the frame: the window starts at the area's edge.
  Placement tiny = fit_and_centre({10, 20, 10, 10, 1}, 520, 760, std::nullopt);
  EXPECT_EQ(tiny.x, 10);
  EXPECT_EQ(tiny.y, 20);
}

}  // namespace
}  // namespace quenfold::shell
