#pragma once
// The long limits of the tests: far above what a slow, busy machine needs,
// so one that is reached means something hangs. QUENFOLD_TEST_SLOWDOWN
// scales them all for a machine slower still.
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace quenfold::testing {

inline double test_slowdown() {
  static const double factor = [] {
    const char* given = std::getenv("QUENFOLD_TEST_SLOWDOWN");
    if (!given || !*given) return 1.0;
    char* end = nullptr;
    double value = std::strtod(given, &end);
    if (*end != '\0' || !(value >= 1))
      throw std::invalid_argument(
          std::string("QUENFOLD_TEST_SLOWDOWN must be a number of at least 1, not \"") + given +
          "\"");
    return value;
  }();
  return factor;
}

// A limit that is `quiet` on a quiet machine, as this machine takes it.
inline std::chrono::milliseconds test_limit(std::chrono::milliseconds quiet) {
  return std::chrono::milliseconds(static_cast<long long>(quiet.count() * test_slowdown()));
}

}  // namespace quenfold::testing
