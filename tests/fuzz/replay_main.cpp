// Feeds every file of the corpus folders on the command line to the target
// once, each in a child of its own, so that one crash or failed oracle does
// not hide the next. Exits non-zero when any input failed.

#include <stdint.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The exit status of the child that ran `path` through the target.
int replay(const std::filesystem::path& path) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) _exit(2);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    fflush(stdout);
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i])) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
  }
  std::sort(inputs.begin(), inputs.end());
  size_t failed = 0;
  for (const auto& path : inputs) {
    int status = replay(path);
    if (status == 0) continue;
    ++failed;
    if (status > 0 && WIFSIGNALED(status)) {
      fprintf(stderr, "FAILED %s: signal %d\n", path.c_str(), WTERMSIG(status));
    } else {
      fprintf(stderr, "FAILED %s: status %d\n", path.c_str(),
              status > 0 ? WEXITSTATUS(status) : -1);
    }
  }
  printf("%zu passed, %zu failed\n", inputs.size() - failed, failed);
  return inputs.empty() || failed ? 1 : 0;
}
