#include <gtest/gtest.h>

#include <string>

#include "src/common/base64.h"
#include "src/common/json_decode.h"

namespace quenfold::common {
namespace {

using nlohmann::json;

TEST(ParseUntrusted, DeepNestingFailsBeforeAnythingIsBuilt) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(parse_untrusted(deep, 129), std::unexpected(std::string(kNestedTooDeep)));
  const std::string at_limit = std::string(129, '[') + std::string(129, ']');
  EXPECT_TRUE(parse_untrusted(at_limit, 129).has_value());
  // Brackets inside strings are text, not levels.
  EXPECT_EQ(parse_untrusted(R"(["[[[[", {"a": "]]"}])", 2), (json{"[[[[", {{"a", "]]"}}}));
  EXPECT_EQ(parse_untrusted("{\"a\":", 5), std::unexpected(std::string(kMalformedJson)));
}

TEST(ParseUntrusted, LoneSurrogatesBecomeReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("\ud800x")", "\xEF\xBF\xBDx"},
      {R"("x\udc00")", "x\xEF\xBF\xBD"},
      {R"("\udc00\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a pair stays one character
      {R"("\\ud800")", "\\ud800"},                // an escaped backslash, then text
      {R"("\u00e9\"\ud800")", "\xC3\xA9\"\xEF\xBF\xBD"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto parsed = parse_untrusted(text, 4);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, expected);
  }
}

TEST(Base64, OnlyStrictTextDecodes) {
  EXPECT_EQ(decode_base64("YWJj"), "abc");
  EXPECT_EQ(decode_base64("YWI="), "ab");
  EXPECT_EQ(decode_base64(""), "");
  EXPECT_EQ(encode_base64("ab"), "YWI=");
  for (const char* bad : {"!!!not base64***", "YWJ", "YW I=", "YWJj\n", "YW==", "YWJ=YWJj", "YWK="})
    EXPECT_EQ(decode_base64(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace quenfold::common
