/*
 * Checks how has_argument() finds a browser's profile option in a process's command line, where
 * each argument ends in a NUL.
 */
#include "src/browser/leftovers.h"

#include <gtest/gtest.h>

#include <string>

namespace quenfold::browser {
namespace {

using namespace std::string_literals;

TEST(HasArgument, WholeArgumentsOnly) {
  const std::string want = "--user-data-dir=/p/shop";
  struct Case {
    std::string cmdline;
    bool found;
  };
  // The s suffix keeps the embedded NULs. Spaces separate arguments only when the whole line is
  // one string, so the option inside the sh -c script does not count.
  const Case cases[] = {
      {"chromium\0--user-data-dir=/p/shop\0about:blank\0"s, true},
      {"chromium\0--user-data-dir=/p/shop\0"s, true},
      {"chromium\0--user-data-dir=/p/shop2\0"s, false},
      {"chromium\0x--user-data-dir=/p/shop\0"s, false},
      {"sh\0-c\0echo --user-data-dir=/p/shop\0"s, false},
      // Chromium's rewritten title: one string joined by spaces.
      {"chromium --headless --user-data-dir=/p/shop about:blank\0"s, true},
      {"chromium --user-data-dir=/p/shop\0"s, true},
      {"chromium --user-data-dir=/p/shop2 --user-data-dir=/p/shopx\0"s, false},
      {""s, false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_argument(c.cmdline, want), c.found) << c.cmdline;
}

}  // namespace
}  // namespace quenfold::browser
