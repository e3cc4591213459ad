#include "src/common/text_cleaners.h"

#include <gtest/gtest.h>

#include <string>

namespace quenfold::common {
namespace {

struct Case {
  std::string input;
  size_t limit;
  std::string output;  // sanitize_output
  std::string line;    // sanitize_line
};

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(TextCleaners, Table) {
  std::vector<Case> cases = {
      {"a\tb\r\nc", 1200, "ab\nc", "abc"},
      {"one\ntwo\n", 1200, "one\ntwo\n", "onetwo"},
      {"anything", 0, "", ""},
      // Emoji, CJK and accents count as one character each.
      {"\xF0\x9F\x98\x80漢字é!", 3, "\xF0\x9F\x98\x80漢字", "\xF0\x9F\x98\x80漢字"},
      // C0, DEL and C1 controls go; U+00A0 (just above C1) stays.
      {"x\x01\x1b[0m\x7f\xc2\x80\xc2\x9f\xc2\xa0y", 1200, "x[0m\xc2\xa0y", "x[0m\xc2\xa0y"},
      // The limit counts kept characters, not input characters.
      {"\t\t\tabc", 2, "ab", "ab"},
      // Invalid UTF-8 reads as U+FFFD, one character.
      {"a\xff\xfe"
       "b",
       3, "a\xEF\xBF\xBD\xEF\xBF\xBD", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {repeat("é", 5000), 1200, repeat("é", 1200), repeat("é", 1200)},
      {repeat("ab\n", 2000), 1200, repeat("ab\n", 400), repeat("ab", 600)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_output(c.input, c.limit), c.output) << c.input.substr(0, 40);
    EXPECT_EQ(sanitize_line(c.input, c.limit), c.line) << c.input.substr(0, 40);
  }
}

}  // namespace
}  // namespace quenfold::common
