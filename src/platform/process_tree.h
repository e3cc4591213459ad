#pragma once

// Internal to the process layer: killing a process tree held by a pidfd.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "src/platform/os_error.h"

namespace quenfold::platform::detail {

// Stops, then SIGKILLs, the process behind `root_pidfd` (pid `root`), its
// descendants, when given the process group `group`, and when given every
// member of the session `session` (and their descendants): processes that
// left the tree, such as a shell's orphaned background jobs.
Result<void> kill_tree(int root_pidfd, pid_t root, std::optional<pid_t> group,
                       std::optional<pid_t> session = std::nullopt);

// Ends, with their trees, the processes of our user other than this one that
// hold an open file whose /proc/<pid>/fd link reads as one of `links` ("pipe:[N]",
// "/dev/pts/N").
void end_holders(const std::vector<std::string>& links);

// pidfd_send_signal, with a vanished process (ESRCH) counting as done.
Result<void> signal_pidfd(int pidfd, int signal);

}  // namespace quenfold::platform::detail
