#include "src/common/base64.h"

#include <sodium.h>

#include <algorithm>

namespace quenfold::common {

namespace {

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> decode_base64(std::string_view text, std::string_view blanks) {
  // libsodium reads every byte from 0x80 up as "/": the alphabet is checked
  // here, before it sees the text.
  if (!std::all_of(text.begin(), text.end(), [blanks](char c) {
        return in_alphabet(c) || blanks.find(c) != std::string_view::npos;
      }))
    return std::nullopt;
  const std::string ignore(blanks);  // libsodium takes a NUL-terminated list
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), ignore.empty() ? nullptr : ignore.c_str(), &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace quenfold::common
