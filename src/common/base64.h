#pragma once

#include <optional>
#include <string>
#include <string_view>

// Bytes as base64 text (RFC 4648, the standard alphabet with padding), the
// form the page and the key file use.
namespace quenfold::common {

std::string encode_base64(std::string_view bytes);

// Strict: only the alphabet, padding only at the end, no leftover bits;
// anything else is none rather than guessed bytes. `blanks` are the white
// space characters a format lets stand between the letters (none by
// default).
std::optional<std::string> decode_base64(std::string_view text, std::string_view blanks = {});

}  // namespace quenfold::common
