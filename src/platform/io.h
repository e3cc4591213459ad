#pragma once

#include <cerrno>
#include <string_view>

#include "src/platform/os_error.h"

namespace quenfold::platform {

// Calls `call`, a system call that answers -1 with errno on failure, again for
// as long as a signal interrupts it (EINTR), and returns its last answer.
template <typename Call>
auto retry_eintr(Call&& call) {
  for (;;) {
    auto answer = call();
    if (answer != -1 || errno != EINTR) return answer;
  }
}

// Writes all of `bytes` to `fd`, however many writes that takes. On failure
// errno holds the same code, for callers that word their errors from it.
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace quenfold::platform
