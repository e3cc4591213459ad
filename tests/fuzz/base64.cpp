// Strict base64: what decodes encodes back to the same text, and any bytes
// encode to a text that decodes to them.

#include "src/common/base64.h"

#include "tests/fuzz/fuzz_target.h"

namespace common = quenfold::common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = quenfold::fuzz::as_text(data, size);
  if (auto bytes = common::decode_base64(text)) FUZZ_EXPECT(common::encode_base64(*bytes) == text);
  auto back = common::decode_base64(common::encode_base64(text));
  FUZZ_EXPECT(back && *back == text);
  return 0;
}
