#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quenfold::claude {

// The text's Unicode scalar values; an invalid byte counts as U+FFFD.
std::vector<char32_t> code_points(std::string_view text);

bool is_unicode_whitespace(char32_t c);
// U+0000..U+001F and U+007F..U+009F.
bool is_control(char32_t c);

// The text without Unicode white space at either end.
std::string_view trim_whitespace(std::string_view text);
// True when the text holds nothing but Unicode white space.
bool is_blank(std::string_view text);
bool is_valid_utf8(std::string_view bytes);

// A value as refusal texts show it: between double quotes, with \" \\ \t \r
// \n \0 and \u{hex} for every other control or non-printing character.
std::string quoted_form(std::string_view value);

// Refuses an empty value, one starting with "-" (it would read as an option)
// and one holding a control character: "invalid <label>: <quoted value>".
std::expected<void, std::string> check_cli_arg(std::string_view value, std::string_view label);

}  // namespace quenfold::claude
