// Addresses: the href of what parses, alone or against a base, is printable
// ASCII and parses again to itself.

#include "src/common/url.h"

#include "tests/fuzz/fuzz_target.h"

namespace common = quenfold::common;

namespace {

void check_href(const common::Url& url) {
  const std::string href = url.href();
  // An opaque path keeps its spaces.
  for (char c : href) FUZZ_EXPECT(static_cast<unsigned char>(c) >= 0x20 && c < 0x7f);
  auto again = common::parse_url(href);
  FUZZ_EXPECT(again);
  FUZZ_EXPECT(again->href() == href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const common::Url base = *common::parse_url("https://user:pw@a.example:8080/b/c?q#f");
  static const common::Url file_base = *common::parse_url("file:///home/a/b");
  const std::string_view text = quenfold::fuzz::as_text(data, size);
  if (auto url = common::parse_url(text)) check_href(*url);
  if (auto url = common::parse_url(text, &base)) check_href(*url);
  if (auto url = common::parse_url(text, &file_base)) check_href(*url);
  return 0;
}
