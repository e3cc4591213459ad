#pragma once

#include <string>
#include <string_view>

namespace quenfold::common {

// Replaces each invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
// The result is made valid UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace quenfold::common
