#include "src/claude/agent_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "src/claude/cli_text.h"

namespace quenfold::claude {

namespace {

namespace fs = std::filesystem;

// PATH as children get it: the inherited value when it is valid text.
std::optional<std::string> child_path() {
  const char* value = std::getenv("PATH");
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// An executable regular file, links followed.
std::optional<fs::path> claude_in_dir(const fs::path& dir) {
  fs::path candidate = dir / "claude";
  struct stat info {};
  if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (::access(candidate.c_str(), X_OK) != 0) return std::nullopt;
  return candidate;
}

// An absolute folder named by an environment variable, or none: an empty or
// relative value would make the search depend on our current folder.
std::optional<fs::path> absolute_env_folder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path folder(value);
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

std::vector<fs::path> search_folders() {
  std::vector<fs::path> folders;
  std::string path = child_path().value_or("");
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    fs::path entry(path.substr(start, end - start));
    // Empty and relative entries would search our current folder.
    if (entry.is_absolute()) folders.push_back(entry);
    start = end + 1;
  }
  if (auto home = absolute_env_folder("HOME")) {
    folders.push_back(*home / ".local" / "bin");
    folders.push_back(*home / ".claude" / "local");
  }
  // npm's global bin: its configured prefix, else the per-user prefix npm's
  // own guide sets up.
  if (auto prefix = absolute_env_folder("NPM_CONFIG_PREFIX")) {
    folders.push_back(*prefix / "bin");
  } else if (auto home = absolute_env_folder("HOME")) {
    folders.push_back(*home / ".npm-global" / "bin");
  }
  return folders;
}

}  // namespace

std::optional<fs::path> find_claude() {
  for (const auto& folder : search_folders()) {
    if (auto found = claude_in_dir(folder)) return found;
  }
  return std::nullopt;
}

platform::SpawnOptions claude_process(const fs::path& program,
                                      std::map<std::string, std::optional<std::string>> env) {
  if (auto path = child_path()) env["PATH"] = *path;
  platform::SpawnOptions options;
  options.program = program;
  options.env = platform::environment_with(env);
  options.isolation = platform::Isolation::kSession;
  return options;
}

}  // namespace quenfold::claude
