#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUENFOLD_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUENFOLD_LEAK_CHECK 1
#endif
#ifdef QUENFOLD_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

// Ends with quick_exit once the results are in: WebKit's and GLib's own
// threads are still running when a test program returns, and destroying the
// process's statics under them has crashed it after every test had passed.
// Clean-ups that must run register with at_quick_exit.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  fflush(stdout);
  fflush(stderr);
#ifdef QUENFOLD_LEAK_CHECK
  // The sanitizer's own leak check runs at exit, which quick_exit skips.
  __lsan_do_leak_check();
#endif
  std::quick_exit(result);
}
