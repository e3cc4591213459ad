#pragma once

// A temporary HOME with the workspace folder, an isolated git configuration
// and a chosen PATH, for tests that run real tools. Restores nothing it
// cannot: each test gets a fresh one.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/platform/process.h"

namespace quenfold::testing {

namespace fs = std::filesystem;

class ToolEnv {
 public:
  ToolEnv() {
    char pattern[] = "/tmp/quenfold-tools-XXXXXX";
    root_ = mkdtemp(pattern);
    home_ = root_ / "home";
    fs::create_directories(workspace());
    std::ofstream(home_ / ".gitconfig").close();
    setenv("HOME", home_.c_str(), 1);
    setenv("GIT_CONFIG_GLOBAL", (home_ / ".gitconfig").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    setenv("GH_CONFIG_DIR", (home_ / ".config" / "gh").c_str(), 1);
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                             "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME",
                             "GIT_COMMITTER_EMAIL", "GIT_CEILING_DIRECTORIES", "GH_TOKEN",
                             "GITHUB_TOKEN", "GH_HOST", "GH_ENTERPRISE_TOKEN"}) {
      unsetenv(name);
    }
    set_path({"/usr/local/bin", "/usr/bin", "/bin"});
  }
  ~ToolEnv() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  const fs::path& root() const { return root_; }
  const fs::path& home() const { return home_; }
  fs::path workspace() const { return home_ / "Quenfold Studio"; }

  // A site's Astro project folder, created.
  fs::path project(const std::string& site = "Shop") const {
    fs::path dir = workspace() / site / "astro";
    fs::create_directories(dir);
    return dir;
  }

  void set_path(const std::vector<fs::path>& folders) {
    std::string path;
    for (const auto& folder : folders) path += (path.empty() ? "" : ":") + folder.string();
    setenv("PATH", path.c_str(), 1);
  }

  // Runs a shell script in `cwd`; its stdout, or a test failure.
  static std::string sh(const std::string& script, const fs::path& cwd = fs::current_path()) {
    platform::SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", script};
    options.cwd = cwd;
    auto ran = platform::run(options, std::chrono::minutes(2));
    EXPECT_TRUE(ran && ran->status && ran->status->success())
        << script << "\n"
        << (ran ? ran->err : std::string("did not start"));
    return ran ? ran->out : std::string();
  }

  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

 private:
  fs::path root_;
  fs::path home_;
};

}  // namespace quenfold::testing
