#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>

// Ends with quick_exit once the results are in: WebKit's and GLib's own
// threads are still running when a test program returns, and destroying the
// process's statics under them has crashed it after every test had passed.
// Clean-ups that must run register with at_quick_exit.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  fflush(stdout);
  fflush(stderr);
  std::quick_exit(result);
}
