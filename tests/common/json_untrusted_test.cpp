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

// One value and white space, nothing else: the reader alone would stop at a
// NUL and answer what stood before it.
TEST(ParseUntrusted, ANulOrAnythingAfterTheValueIsMalformed) {
  using namespace std::string_literals;
  const std::string malformed[] = {
      "{\"a\":1}\0 junk {[["s,
      "{\"a\":1}\0"s,
      "\0{\"a\":1}"s,
      "[1,\0 2]"s,
      "\"a\0b\""s,  // a raw NUL inside a string is no JSON either
      "{\"a\":1} x",
      "{\"a\":1}{}",
      "1 2",
  };
  for (const auto& text : malformed) {
    SCOPED_TRACE(json(text).dump());
    EXPECT_EQ(parse_untrusted(text, 8), std::unexpected(std::string(kMalformedJson)));
  }
  EXPECT_EQ(parse_untrusted("{\"a\":\"b\\u0000c\"} \n", 8), (json{{"a", "b\0c"s}}));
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
  for (const char* bad :
       {"!!!not base64***", "YWJ", "YW I=", "YWJj\n", "YW==", "YWJ=YWJj", "YWK=", "YW-_", "YWJj\t"})
    EXPECT_EQ(decode_base64(bad), std::nullopt) << bad;
  // libsodium alone reads every byte from 0x80 up as "/": "\xd8WJJ" gave fd 62 49.
  for (const char* high : {"\xd8WJJ", "YWJ\x80", "\xffYWJj", "YW\xc3\xa9", "YWJj\xd8WJJ"})
    EXPECT_EQ(decode_base64(high), std::nullopt)
        << json(high).dump(-1, ' ', false, json::error_handler_t::replace);
  EXPECT_EQ(decode_base64("\xd8WJJ", " \r\n"), std::nullopt);
  // Blanks only where the caller's format lets them stand.
  EXPECT_EQ(decode_base64("YW\r\nJj ", " \r\n"), "abc");
  EXPECT_EQ(decode_base64("YW\tJj", " \r\n"), std::nullopt);
}

}  // namespace
}  // namespace quenfold::common
