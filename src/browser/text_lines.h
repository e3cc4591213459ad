#pragma once

// Line and number reading for the small text files and listings the review
// browser reads.

#include <charconv>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace quenfold::browser {

// Lines split at "\n", a "\r" before it dropped with it; a last line without
// "\n" counts, an empty text has none.
std::vector<std::string_view> split_lines(std::string_view text);

// `text` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// An optional "+" then only decimal digits, within T's range.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace quenfold::browser
