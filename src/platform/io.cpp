#include "src/platform/io.h"

#include <unistd.h>

namespace quenfold::platform {

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = retry_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return last_os_failure();
    // Nothing taken of a non-empty write: no error code says why, so the
    // write is reported as failed rather than tried forever.
    if (n == 0) {
      errno = EIO;
      return os_failure(EIO);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace quenfold::platform
