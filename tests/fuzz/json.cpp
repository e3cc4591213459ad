// Outside JSON: whatever is read is one whole value, which prints and reads
// back as itself; anything else is refused with one of the two reasons.

#include <string>

#include "src/common/json_decode.h"
#include "tests/fuzz/fuzz_target.h"

namespace common = quenfold::common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kDepth = 64;
  const std::string_view text = quenfold::fuzz::as_text(data, size);
  auto value = common::parse_untrusted(text, kDepth);
  if (!value) {
    FUZZ_EXPECT(value.error() == common::kNestedTooDeep || value.error() == common::kMalformedJson);
    return 0;
  }
  // JSON has no NUL outside a string, nor a raw one inside.
  FUZZ_EXPECT(text.find('\0') == std::string_view::npos);
  // Nothing may follow the value.
  FUZZ_EXPECT(!common::parse_untrusted(std::string(text) + "x", kDepth));
  // Its strings are valid UTF-8: the strict print does not throw.
  auto again = common::parse_untrusted(value->dump(), kDepth);
  FUZZ_EXPECT(again && *again == *value);
  return 0;
}
