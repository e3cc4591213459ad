#pragma once

// The fake agent (testing/fake-tools/claude) on a temporary PATH, with HOME
// and the XDG folders moved into a temporary folder.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quenfold::testing {

class FakeAgent {
 public:
  // GLib reads HOME and the XDG variables once, on first use, so the first
  // call must come before anything asks for a folder.
  static FakeAgent& get() {
    static FakeAgent agent;
    return agent;
  }

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path bin() const { return root_ / "bin"; }
  std::filesystem::path program() const { return bin() / "claude"; }
  std::filesystem::path record_file() const { return root_ / "record.jsonl"; }

  // The fake first on PATH; the system folders after it for its own tools.
  void install() const { setenv("PATH", (bin().string() + ":/usr/bin:/bin").c_str(), 1); }
  // A PATH without the agent (and nothing under HOME either).
  void uninstall() const { setenv("PATH", (root_ / "empty").c_str(), 1); }

  // Comma-separated scenario names the fake understands; clears the record.
  void scenario(const std::string& names, int exit_code = 0) const {
    setenv("FAKE_CLAUDE_SCENARIO", names.c_str(), 1);
    setenv("FAKE_CLAUDE_EXIT", std::to_string(exit_code).c_str(), 1);
    std::filesystem::remove(record_file());
  }

  // The runs the fake recorded, one object each.
  std::vector<nlohmann::json> records() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(record_file());
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  FakeAgent() : home_(dir_ / "home"), root_(dir_.path()) {
    std::filesystem::create_directories(home_ / "data");
    std::filesystem::create_directories(root_ / "empty");
    std::filesystem::create_directories(bin());
    std::filesystem::create_symlink(
        std::filesystem::path(QUENFOLD_SOURCE_DIR) / "testing" / "fake-tools" / "claude",
        program());
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("NPM_CONFIG_PREFIX");
    setenv("FAKE_CLAUDE_RECORD", record_file().c_str(), 1);
    install();
  }

  TempDir dir_;
  std::filesystem::path home_;
  std::filesystem::path root_;
};

}  // namespace quenfold::testing
