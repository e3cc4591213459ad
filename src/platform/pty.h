#pragma once

// Programs on a POSIX pseudo terminal: the master side stays with us, the
// program gets the other side as its controlling terminal in a session of its
// own, so its job control, line editing and hang-up work as in a terminal
// window.

#include <cstdint>
#include <filesystem>

#include "src/platform/os_error.h"
#include "src/platform/process.h"
#include "src/platform/unique_fd.h"

namespace quenfold::platform {

struct TerminalSize {
  uint16_t cols = 80;
  uint16_t rows = 24;
};

struct PtyProcess {
  // Read the program's output here (EIO once every holder of the terminal has
  // closed it), write its typed input, resize it.
  UniqueFd master;
  Child child;
  // The program's side of the terminal (/dev/pts/N).
  std::filesystem::path terminal;
};

// Opens a pseudo terminal of `size` and starts `options` on it. Its stdio
// modes, terminal and isolation are replaced: the program runs in its own
// session with the terminal on its three standard streams.
Result<PtyProcess> start_on_pty(SpawnOptions options, TerminalSize size);

// Sets the terminal's size; its foreground jobs get SIGWINCH.
Result<void> resize_pty(int master, TerminalSize size);

// Whether the terminal reads whole lines (canonical mode), as it does until a
// line editor such as readline takes over; input typed meanwhile is cut at the
// kernel's line limit.
Result<bool> pty_in_canonical_mode(int master);

// Another descriptor of the same terminal, for a second thread.
Result<UniqueFd> duplicate_fd(int fd);

}  // namespace quenfold::platform
