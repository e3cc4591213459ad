#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenfold::common {

// U+FFFD, which stands for bytes that are not UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// One step of a lossy UTF-8 decode: the code point at a position and how many
// bytes it took; an invalid sequence reads as U+FFFD taking one byte.
struct Utf8Step {
  char32_t code_point;
  size_t length;
};
Utf8Step decode_utf8_at(std::string_view bytes, size_t position);

// Replaces each invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
// The result is made valid UTF-8.
std::string percent_decode(std::string_view text);

// The bytes form valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// For valid UTF-8 text: Unicode white space (White_Space) removed at both ends.
std::string_view trim_space(std::string_view text);
// For valid UTF-8 text: the pieces between runs of Unicode white space.
std::vector<std::string_view> split_space(std::string_view text);
// For valid UTF-8 text: its first `count` characters (code points).
std::string_view first_chars(std::string_view text, size_t count);

}  // namespace quenfold::common
