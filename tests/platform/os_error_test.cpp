/*
 * Checks QUENFOLD_TRY through small functions that use it both for a value and as a bare
 * statement. It yields what a successful result holds, or makes the enclosing function return the
 * error at once. The step counter shows where control left, which the returned error alone would
 * not tell.
 */
#include "src/platform/os_error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quenfold::platform {
namespace {

// A unique_ptr cannot be copied, so the macro has to move the value out of the result for its
// callers to compile.
Result<std::unique_ptr<int>> boxed(int value) {
  if (value < 0) return os_failure(EINVAL);
  return std::make_unique<int>(value);
}

Result<void> checked(bool ok) {
  if (!ok) return os_failure(EACCES);
  return {};
}

// Counts the steps after each TRY, so a test sees where a failure stopped.
struct Steps {
  int taken = 0;
};

Result<int> sum_of_boxes(int a, int b, Steps& steps) {
  std::unique_ptr<int> first = QUENFOLD_TRY(boxed(a));
  ++steps.taken;
  std::unique_ptr<int> second = QUENFOLD_TRY(boxed(b));
  ++steps.taken;
  return *first + *second;
}

Result<void> both_checked(bool a, bool b, Steps& steps) {
  QUENFOLD_TRY(checked(a));
  ++steps.taken;
  QUENFOLD_TRY(checked(b));
  ++steps.taken;
  return {};
}

TEST(QuenfoldTry, YieldsTheValueOrReturnsTheFirstError) {
  Steps steps;
  auto sum = sum_of_boxes(2, 3, steps);
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(*sum, 5);
  EXPECT_EQ(steps.taken, 2);

  steps = {};
  auto failed = sum_of_boxes(2, -1, steps);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, EINVAL);
  // boxed(2) passes and one step is counted; boxed(-1) then ends sum_of_boxes before the second.
  EXPECT_EQ(steps.taken, 1);
}

TEST(QuenfoldTry, VoidResultsPassOrReturnTheirError) {
  Steps steps;
  EXPECT_TRUE(both_checked(true, true, steps).has_value());
  EXPECT_EQ(steps.taken, 2);

  steps = {};
  auto failed = both_checked(false, true, steps);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, EACCES);
  EXPECT_EQ(steps.taken, 0);
}

// Any std::expected works, its error passed on unchanged.
std::expected<size_t, std::string> length_of(std::expected<std::string, std::string> text) {
  // The value types differ here, a string inside and a size_t returned; the error type is the same
  // on both sides.
  std::string value = QUENFOLD_TRY(std::move(text));
  return value.size();
}

TEST(QuenfoldTry, PassesOnAnyErrorType) {
  EXPECT_EQ(length_of(std::string("four")), 4u);
  EXPECT_EQ(length_of(std::unexpected(std::string("the text is missing"))).error(),
            "the text is missing");
}

}  // namespace
}  // namespace quenfold::platform
