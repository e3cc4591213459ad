#pragma once

// What the benchmarks read of the process tree in /proc.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quenfold::bench {

// The processes whose parent is `parent`.
inline std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(file)), {});
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    if (std::stoi(stat.substr(close + 4)) == parent) found.push_back(std::stoi(name));
  }
  return found;
}

// The process's command name, as the kernel cuts it (15 characters).
inline std::string name_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(file, name);
  return name;
}

}  // namespace quenfold::bench
