/*
 * Opens a pseudo terminal, starts a program on its far side and hands back the master descriptor
 * together with the child. The other functions work on a bare descriptor, so they serve a
 * duplicate as well as the original. Failures come back as the OS error.
 */
#include "src/platform/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "src/platform/io.h"
#include "src/platform/os_error.h"

namespace quenfold::platform {

Result<PtyProcess> start_on_pty(SpawnOptions options, TerminalSize size) {
  UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return last_os_failure();
  // The other side cannot be opened until it has been unlocked.
  if (grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) return last_os_failure();
  char name[128];
  // ptsname_r returns the error number itself, hence os_failure(rc) and not errno.
  if (int rc = ptsname_r(master.get(), name, sizeof name)) return os_failure(rc);
  // Sized before the program starts, so it never sees a wrong size.
  QUENFOLD_TRY(resize_pty(master.get(), size));

  options.terminal = std::filesystem::path(name);
  options.isolation = Isolation::kSession;
  options.stdin_mode = options.stdout_mode = options.stderr_mode = Stdio::kNull;
  Child child = QUENFOLD_TRY(spawn(options));
  return PtyProcess{std::move(master), std::move(child), std::filesystem::path(name)};
}

Result<void> resize_pty(int master, TerminalSize size) {
  winsize window{};
  window.ws_col = size.cols;
  window.ws_row = size.rows;
  if (retry_eintr([&] { return ioctl(master, TIOCSWINSZ, &window); }) != 0) {
    return last_os_failure();
  }
  return {};
}

Result<bool> pty_in_canonical_mode(int master) {
  // On the master side the terminal's mode calls reach the program's side.
  termios mode{};
  if (tcgetattr(master, &mode) != 0) return last_os_failure();
  return (mode.c_lflag & ICANON) != 0;
}

Result<UniqueFd> duplicate_fd(int fd) {
  // Sets close-on-exec in the same call, so a fork and exec in another thread cannot leak the
  // copy.
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return last_os_failure();
  return UniqueFd(copy);
}

}  // namespace quenfold::platform
