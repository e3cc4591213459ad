/*
 * Checks percent_decode and to_valid_utf8 on good and broken input, comparing exact bytes. Both
 * must hand back valid UTF-8, with U+FFFD where the bytes are bad.
 */
#include "src/common/text.h"

#include <gtest/gtest.h>

namespace quenfold::common {
namespace {

TEST(Text, PercentDecodeAndRepair) {
  struct Case {
    std::string_view in, out;
  };
  // A broken escape stays as written. Each bad byte gets its own U+FFFD, so the cut sequence E2 82
  // gives two.
  const Case cases[] = {
      {"/%61pp", "/app"},
      {"/a%20b", "/a b"},
      {"/100%", "/100%"},
      {"/%zz", "/%zz"},
      {"/%C3%A9", "/\xC3\xA9"},
      {"/%FF", "/\xEF\xBF\xBD"},
      {"/%E2%82", "/\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(Text, ValidUtf8KeepsGoodTextAndReplacesBad) {
  EXPECT_EQ(to_valid_utf8("plain"), "plain");
  EXPECT_EQ(to_valid_utf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(to_valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
  EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"),
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

}  // namespace
}  // namespace quenfold::common
