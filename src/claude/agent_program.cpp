#include "src/claude/agent_program.h"

#include <cstdlib>
#include <vector>

#include "src/platform/program_lookup.h"

namespace quenfold::claude {

namespace {

namespace fs = std::filesystem;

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
  std::vector<fs::path> folders = platform::path_folders(platform::augmented_path().value_or(""));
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
    if (auto found = platform::find_claude_in_dir(folder)) return found;
  }
  return std::nullopt;
}

platform::SpawnOptions claude_process(const fs::path& program,
                                      std::map<std::string, std::optional<std::string>> env) {
  if (auto path = platform::augmented_path()) env["PATH"] = *path;
  platform::SpawnOptions options;
  options.program = program;
  options.env = platform::environment_with(env);
  options.isolation = platform::Isolation::kSession;
  return options;
}

}  // namespace quenfold::claude
