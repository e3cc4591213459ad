#pragma once

#include <expected>
#include <string>
#include <utility>

namespace quenfold::platform {

// A failed system call: the errno value it left.
struct OsError {
  int code = 0;

  // "<system text> (os error N)", e.g. "No such file or directory (os error 2)".
  std::string text() const;
};

template <typename T>
using Result = std::expected<T, OsError>;

// Evaluates `expr`, a std::expected (a Result or any other): on failure the
// enclosing function returns its error, otherwise the whole is its value
// (nothing for a void one). Not for coroutines, which cannot `return`.
// Nothing around it may be built before it (it stands as a statement or as
// the right side of a declaration or an assignment): returning from inside a
// larger expression, GCC does not destroy what it had built of it.
#define QUENFOLD_TRY(expr)                                                                    \
  ({                                                                                          \
    auto quenfold_try_result = (expr);                                                        \
    if (!quenfold_try_result) return std::unexpected(std::move(quenfold_try_result).error()); \
    *std::move(quenfold_try_result);                                                          \
  })

// The error the last failed call left in errno.
OsError last_os_error();

inline std::unexpected<OsError> os_failure(int code) { return std::unexpected(OsError{code}); }
inline std::unexpected<OsError> last_os_failure() { return std::unexpected(last_os_error()); }

}  // namespace quenfold::platform
