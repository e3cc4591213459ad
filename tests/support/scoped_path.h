#pragma once

// PATH as one test sets it; the program's own comes back when the test ends.

#include <stdlib.h>

#include <optional>
#include <string>

namespace quenfold::testing {

class ScopedPath {
 public:
  ScopedPath() {
    if (const char* path = getenv("PATH")) saved_ = path;
  }
  ~ScopedPath() {
    if (saved_) {
      setenv("PATH", saved_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

  void set(const std::string& value) { setenv("PATH", value.c_str(), 1); }

 private:
  std::optional<std::string> saved_;
};

}  // namespace quenfold::testing
