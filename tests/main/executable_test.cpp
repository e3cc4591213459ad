#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Without any display the program says so in one line and fails.
TEST(Executable, WithoutADisplaySaysSo) {
  std::string command =
      std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") + QUENFOLD_EXECUTABLE + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  int status = pclose(pipe);
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(output.find("needs a graphical desktop session"), std::string::npos) << output;
}

}  // namespace
