#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenfold::common {

// Makes a tool's output safe to show: keeps line feeds and every character
// from U+0020 up except DEL and the C1 controls (U+007F..U+009F), and stops
// once `limit` characters (code points, not bytes) are kept. Invalid UTF-8
// reads as U+FFFD. One pass; the rest of the text after the limit is not read.
std::string sanitize_output(std::string_view text, size_t limit);

// As sanitize_output, dropping line feeds too: the result is one line.
std::string sanitize_line(std::string_view text, size_t limit);

}  // namespace quenfold::common
