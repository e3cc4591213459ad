// The text helpers and cleaners that make tools' and terminals' bytes safe to
// show: their results are valid UTF-8, within their limits, free of the
// controls they drop, and cleaning again changes nothing.

#include <string>

#include "src/common/text.h"
#include "src/common/text_cleaners.h"
#include "tests/fuzz/fuzz_target.h"

namespace common = quenfold::common;

namespace {

size_t count_chars(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); i += common::decode_utf8_at(text, i).length) ++count;
  return count;
}

void check_clean(std::string_view text, size_t limit, bool one_line) {
  const std::string out =
      one_line ? common::sanitize_line(text, limit) : common::sanitize_output(text, limit);
  FUZZ_EXPECT(common::is_valid_utf8(out));
  FUZZ_EXPECT(count_chars(out) <= limit);
  for (size_t i = 0; i < out.size();) {
    const common::Utf8Step step = common::decode_utf8_at(out, i);
    const char32_t c = step.code_point;
    FUZZ_EXPECT((c == U'\n' && !one_line) || (c >= 0x20 && !(c >= 0x7F && c <= 0x9F)));
    i += step.length;
  }
  const std::string again =
      one_line ? common::sanitize_line(out, limit) : common::sanitize_output(out, limit);
  FUZZ_EXPECT(again == out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = quenfold::fuzz::as_text(data, size);
  const std::string valid = common::to_valid_utf8(text);
  FUZZ_EXPECT(common::is_valid_utf8(valid));
  FUZZ_EXPECT(common::to_valid_utf8(valid) == valid);
  FUZZ_EXPECT(common::is_valid_utf8(text) == (valid == text));

  const size_t limit = size == 0 ? 0 : data[0] % 80;
  check_clean(text, limit, false);
  check_clean(text, limit, true);
  check_clean(text, SIZE_MAX, false);

  FUZZ_EXPECT(common::is_valid_utf8(common::percent_decode(text)));

  const std::string_view trimmed = common::trim_space(valid);
  FUZZ_EXPECT(common::trim_space(trimmed) == trimmed);
  for (std::string_view piece : common::split_space(valid)) {
    FUZZ_EXPECT(!piece.empty() && common::trim_space(piece) == piece);
  }
  const std::string_view first = common::first_chars(valid, limit);
  FUZZ_EXPECT(std::string_view(valid).starts_with(first) && common::is_valid_utf8(first));
  FUZZ_EXPECT(count_chars(first) == std::min(limit, count_chars(valid)));
  return 0;
}
