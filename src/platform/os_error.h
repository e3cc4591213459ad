#pragma once

#include <expected>
#include <string>

namespace quenfold::platform {

// A failed system call: the errno value it left.
struct OsError {
  int code = 0;

  // "<system text> (os error N)", e.g. "No such file or directory (os error 2)".
  std::string text() const;
};

template <typename T>
using Result = std::expected<T, OsError>;

// The error the last failed call left in errno.
OsError last_os_error();

inline std::unexpected<OsError> os_failure(int code) { return std::unexpected(OsError{code}); }
inline std::unexpected<OsError> last_os_failure() { return std::unexpected(last_os_error()); }

}  // namespace quenfold::platform
