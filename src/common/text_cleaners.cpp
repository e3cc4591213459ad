/*
 * Filters text for display one code point at a time, with one loop behind both entry points, which
 * differ only in whether line feeds survive.
 */
#include "src/common/text_cleaners.h"

#include "src/common/text.h"

namespace quenfold::common {

namespace {

std::string clean(std::string_view text, size_t limit, bool keep_line_feed) {
  std::string out;
  size_t kept = 0;
  for (size_t i = 0; i < text.size() && kept < limit;) {
    common::Utf8Step step = common::decode_utf8_at(text, i);
    char32_t c = step.code_point;
    bool keep = (c == U'\n' && keep_line_feed) || (c >= 0x20 && !(c >= 0x7F && c <= 0x9F));
    if (keep) {
      // A genuine U+FFFD is three bytes long and is copied as it stands.
      bool invalid = c == 0xFFFD && step.length == 1;
      out.append(invalid ? common::kReplacementCharacter : text.substr(i, step.length));
      // Dropped characters do not use up the limit.
      ++kept;
    }
    i += step.length;
  }
  return out;
}

}  // namespace

std::string sanitize_output(std::string_view text, size_t limit) {
  return clean(text, limit, true);
}

std::string sanitize_line(std::string_view text, size_t limit) { return clean(text, limit, false); }

}  // namespace quenfold::common
