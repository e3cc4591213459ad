/*
 * Decodes UTF-8 one code point at a time and builds the text helpers on that single step. Forward
 * scans advance by the length a step reports, which is at least 1, so bad bytes cannot stall them.
 * Repairing and percent-decoding return new strings, while trimming, splitting and taking a prefix
 * return views into the caller's text, which must outlive them.
 */
#include "src/common/text.h"

#include <cstdint>

namespace quenfold::common {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Start of the code point that ends just before `end`.
size_t previous_start(std::string_view s, size_t end) {
  // Needs end > 0. Steps back over continuation bytes (10xxxxxx) to the lead byte.
  size_t i = end - 1;
  while (i > 0 && (static_cast<uint8_t>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

// A genuine U+FFFD in the text takes three bytes, so the length tells it from a decoding failure.
bool is_invalid(const Utf8Step& step) { return step.code_point == 0xFFFD && step.length == 1; }

}  // namespace

// The position must lie inside the text; it is not checked here. For E2 82 AC, cp goes from 2 to
// 0x82 to 0x20AC.
Utf8Step decode_utf8_at(std::string_view s, size_t i) {
  constexpr Utf8Step kInvalid{0xFFFD, 1};
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};
  size_t len;
  uint32_t min;
  uint32_t cp;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return kInvalid;
  }
  if (i + len > s.size()) return kInvalid;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return kInvalid;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects overlong forms (C0 80 would give 0, below the minimum 0x80), values past the end of
  // Unicode, and surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalid;
  return {cp, len};
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    Utf8Step step = decode_utf8_at(bytes, i);
    if (step.code_point == 0xFFFD && step.length == 1) {
      out += kReplacementCharacter;
    } else {
      out.append(bytes.substr(i, step.length));
    }
    i += step.length;
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    raw += text[i];
  }
  // Validated only once the escapes are bytes, since a character may span several: "%C3%A9"
  // becomes C3 A9, one letter.
  return to_valid_utf8(raw);
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    Utf8Step step = decode_utf8_at(bytes, i);
    if (is_invalid(step)) return false;
    i += step.length;
  }
  return true;
}

std::string_view trim_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    Utf8Step step = decode_utf8_at(text, start);
    if (!is_space(step.code_point)) break;
    start += step.length;
  }
  size_t end = text.size();
  // Text that is all white space has start at its end already, so this loop is skipped and the
  // result is empty.
  while (end > start) {
    size_t at = previous_start(text, end);
    if (!is_space(decode_utf8_at(text, at).code_point)) break;
    end = at;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    Utf8Step step = decode_utf8_at(text, i);
    if (is_space(step.code_point)) {
      // In a run of spaces i equals start from the second one on, so no empty piece is added.
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + step.length;
    }
    i += step.length;
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::string_view first_chars(std::string_view text, size_t count) {
  size_t i = 0;
  // Steps over whole characters, so the cut never splits one; a count beyond the text gives all of
  // it.
  for (; i < text.size() && count > 0; --count) i += decode_utf8_at(text, i).length;
  return text.substr(0, i);
}

}  // namespace quenfold::common
