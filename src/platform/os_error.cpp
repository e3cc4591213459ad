/*
 * Captures errno as a value and words it; last_os_error must run before another call overwrites
 * errno.
 */
#include "src/platform/os_error.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstring>

namespace quenfold::platform {

std::string OsError::text() const {
  // strerrordesc_np is thread-safe, unlike strerror.
  const char* description = strerrordesc_np(code);
  // Code 9999 gives "Unknown error 9999 (os error 9999)".
  if (description == nullptr) return fmt::format("Unknown error {} (os error {})", code, code);
  return fmt::format("{} (os error {})", description, code);
}

OsError last_os_error() { return OsError{errno}; }

}  // namespace quenfold::platform
