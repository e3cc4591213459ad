#pragma once
// The long limits of the tests: far above what a slow, busy machine needs,
// so one that is reached means something hangs. QUENFOLD_TEST_SLOWDOWN
// scales them all for a machine slower still.
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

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

// Asks `done` until it holds or the limit passes; what it answered last.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds quiet) {
  auto deadline = std::chrono::steady_clock::now() + test_limit(quiet);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quenfold::testing
