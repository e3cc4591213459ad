/*
 * Examines and displays text bound for a command line or a message, working on Unicode code points
 * and not on bytes. decode_at is the base: code_points and trim_whitespace step through the text
 * with it, and the checks and the quoting build on those two. Malformed input does not fail; it is
 * decoded as U+FFFD, one byte at a time.
 */
#include "src/claude/cli_text.h"

#include <fmt/format.h>

#include "src/common/text.h"

namespace quenfold::claude {

namespace {

// Expects a valid scalar value, which is what decode_at returns. U+00B7 takes the second branch
// and becomes C2 B7.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Characters that show nothing by themselves: format controls, separators and
// noncharacters. They are escaped so a refusal text shows what was sent.
bool is_non_printing(char32_t c) {
  // The mask test catches the last two code points of each plane: U+1FFFE & 0xFFFE is 0xFFFE. The
  // private use ranges are included as well.
  return c == 0x00AD || (c >= 0x0600 && c <= 0x0605) || c == 0x061C || c == 0x06DD || c == 0x070F ||
         c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         (c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF) || (c >= 0xE000 && c <= 0xF8FF) ||
         (c >= 0xE0000 && c <= 0xE007F) || c >= 0xF0000;
}

// The character at byte `i` and its length; an invalid sequence is one
// U+FFFD byte long.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  // Stays 1 on every early return below, so after a bad sequence decoding resumes at the very next
  // byte.
  len = 1;
  if (b0 < 0x80) return b0;
  // The lead byte gives the length; 0 marks a stray continuation byte or a byte from 0xF8 up.
  size_t n = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0xFFFD;
  // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
  // 0x07 for four.
  char32_t c = b0 & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by length, this is the smallest value that needs so many bytes. C0 80 decodes to 0,
  // below 0x80, and is refused as overlong.
  constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  len = n;
  return c;
}

}  // namespace

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  // A code point takes at least one byte, so the byte count is an upper bound.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t len;
    out.push_back(decode_at(text, i, len));
    i += len;
  }
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string_view trim_whitespace(std::string_view text) {
  size_t start = 0;
  size_t len = 0;
  while (start < text.size() && is_unicode_whitespace(decode_at(text, start, len))) start += len;
  size_t end = text.size();
  while (end > start) {
    // The last character starts at the last byte that is not a continuation byte.
    size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    // The character must reach exactly to `end`. In a text ending in a space and a stray 0x80 the
    // walk back lands on the space, whose length 1 falls short, so nothing is trimmed there.
    if (!is_unicode_whitespace(decode_at(text, begin, len)) || begin + len != end) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

bool is_blank(std::string_view text) { return trim_whitespace(text).empty(); }

// Valid text comes through the repair unchanged, so any difference means there was something to
// repair.
bool is_valid_utf8(std::string_view bytes) { return common::to_valid_utf8(bytes) == bytes; }

std::string quoted_form(std::string_view value) {
  std::string out = "\"";
  for (char32_t c : code_points(value)) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (is_control(c) || is_non_printing(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else {
          append_utf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

std::expected<void, std::string> check_cli_arg(std::string_view value, std::string_view label) {
  // The empty test comes first because front() on an empty view is undefined.
  bool refused = value.empty() || value.front() == '-';
  // Tested by code point because continuation bytes overlap the control range: É is C3 89, and
  // 0x89 alone would look like a control.
  for (char32_t c : code_points(value)) refused = refused || is_control(c);
  if (refused) return std::unexpected(fmt::format("invalid {}: {}", label, quoted_form(value)));
  return {};
}

}  // namespace quenfold::claude
