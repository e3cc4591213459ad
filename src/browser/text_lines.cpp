/*
 * Splits text into lines and trims Unicode white space by matching UTF-8 bytes directly. The
 * results are views into the caller's text, which must outlive them.
 */
#include "src/browser/text_lines.h"

namespace quenfold::browser {

namespace {

// Length of the Unicode white-space character that `text` begins with, or 0.
size_t leading_space(std::string_view t) {
  if (t.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(t[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  // Reads 0 past the end, so a cut-off sequence matches nothing.
  auto at = [&](size_t i) { return i < t.size() ? static_cast<unsigned char>(t[i]) : 0; };
  if (c == 0xc2 && (at(1) == 0x85 || at(1) == 0xa0)) return 2;
  if (c == 0xe1 && at(1) == 0x9a && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xe2 && at(1) == 0x80) {
    // Third bytes of U+2000 to U+200A, U+2028, U+2029 and U+202F.
    unsigned char d = at(2);
    if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf) return 3;
  }
  if (c == 0xe2 && at(1) == 0x81 && at(2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Tries the last one, two and three bytes; the match must fill the whole tail, so it can't stop
// short of the end.
size_t trailing_space(std::string_view t) {
  for (size_t len = 1; len <= 3 && len <= t.size(); ++len) {
    std::string_view tail = t.substr(t.size() - len);
    if (leading_space(tail) == len) return len;
  }
  return 0;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only a "\r" directly before "\n" goes: "a\r\nb\r" gives "a" and "b\r".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim_white_space(std::string_view text) {
  while (size_t n = leading_space(text)) text.remove_prefix(n);
  while (size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

}  // namespace quenfold::browser
