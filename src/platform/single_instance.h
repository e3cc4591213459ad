#pragma once

// One running instance per user: a lock and a Unix socket in the user's
// runtime folder, taken before the GUI starts. A second start hands its
// working folder and arguments to the first one and ends.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "src/platform/os_error.h"

namespace quenfold::platform {

struct SecondStart {
  std::string cwd;
  std::vector<std::string> args;  // without argv[0]
};

// Held by the running instance; listens for later starts until dropped or
// released.
class InstanceGuard {
 public:
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Calls `on_start` (on a thread of the guard) for each later start of the
  // same user, after which that start is told to end.
  void listen(std::function<void(SecondStart)> on_start);
  // Gives the instance up, e.g. before a restart executes the new program.
  void release();

  struct State;
  explicit InstanceGuard(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

// What acquiring found: the guard of the first instance, or the fact that
// another instance took this start's arguments.
using InstanceClaim = std::variant<std::unique_ptr<InstanceGuard>, SecondStart>;

// `folder` holds the lock and the socket; it is made 0700 and must be ours.
// A socket left by a crashed instance is taken over.
Result<InstanceClaim> claim_instance(const std::filesystem::path& folder, SecondStart self);

// The folder the app uses: $XDG_RUNTIME_DIR/desktop.quenfold, or a folder of
// the user's own under the temporary folder.
std::filesystem::path instance_folder();

}  // namespace quenfold::platform
