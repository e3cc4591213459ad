/*
 * Checks the reading of .ico files: listing the images in a file, and picking one for a wanted
 * size. A small builder makes files in memory with chosen lengths and offsets, so broken ones can
 * be made at will, and the last test reads the real icon from the source tree.
 */
#include "src/shell/icon_file.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quenfold::shell {
namespace {

// An icon file's header and entries, each {width byte, length, offset}.
std::string icon_file(const std::vector<std::array<unsigned, 3>>& entries, size_t body) {
  auto le = [](std::string& out, unsigned value, int bytes) {
    // Lowest byte first, as the format stores its numbers: 48 in four bytes is 30 00 00 00.
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  std::string out;
  le(out, 0, 2);
  le(out, 1, 2);
  le(out, static_cast<unsigned>(entries.size()), 2);
  for (const auto& [width, length, offset] : entries) {
    le(out, width, 1);
    le(out, width, 1);
    le(out, 0, 2);
    le(out, 1, 2);
    le(out, 32, 2);
    le(out, length, 4);
    le(out, offset, 4);
  }
  return out + std::string(body, 'x');
}

// The body of 30 bytes is used up exactly: 38 + 10 = 48 starts the second image, and 48 + 20 = 68
// is the file's end.
TEST(IconFile, ListsEachImageWhoseBytesAreInTheFile) {
  // Header and two entries: 38 bytes before the images.
  const std::string file = icon_file({{32, 10, 38}, {0, 20, 48}}, 30);
  const auto images = icon_images(file);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].size, 32);
  EXPECT_EQ(images[0].bytes, file.substr(38, 10));
  EXPECT_EQ(images[1].size, 256);  // written as 0
  EXPECT_EQ(images[1].bytes, file.substr(48, 20));
}

TEST(IconFile, RefusesWhatIsNotAWholeIconFile) {
  const std::string whole = icon_file({{32, 10, 38}, {64, 20, 48}}, 30);
  struct Case {
    const char* what;
    std::string file;
    size_t images;
  };
  // The last three still give one image, since a bad entry does not drop the good one. 48 + 21 =
  // 69 is one byte past the 68 there are, and 48 + 0xffffffff cut to 32 bits would be 47, which
  // looks inside.
  const Case cases[] = {
      {"empty", "", 0},
      {"a header cut short", whole.substr(0, 5), 0},
      {"a cursor file", std::string(whole).replace(2, 1, "\x02"), 0},
      {"entries cut short", whole.substr(0, 30), 0},
      {"an image running past the end", icon_file({{32, 10, 38}, {64, 21, 48}}, 30), 1},
      {"an image starting past the end", icon_file({{32, 10, 38}, {64, 0, 1000}}, 30), 1},
      {"an offset and length that wrap", icon_file({{32, 10, 38}, {64, 0xffffffff, 48}}, 30), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(icon_images(c.file).size(), c.images) << c.what;
}

TEST(IconFile, PicksTheSizeElseTheSmallestLargerElseTheLargest) {
  const std::vector<IconImage> images = {{16, ""}, {32, ""}, {64, ""}, {256, ""}};
  struct Case {
    int wanted, picked;
  };
  // 48 has no exact match, so 64 is taken; 512 is above them all, so 256.
  for (const auto& c : std::vector<Case>{{32, 32}, {48, 64}, {128, 256}, {512, 256}, {8, 16}}) {
    const IconImage* image = icon_for_size(images, c.wanted);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size, c.picked) << c.wanted;
  }
  EXPECT_EQ(icon_for_size({}, 32), nullptr);
}

TEST(IconFile, ReadsTheAppsOwnIcon) {
  std::ifstream in(std::string(QUENFOLD_SOURCE_DIR) + "/icons/icon.ico", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), {});
  std::vector<int> sizes;
  for (const IconImage& image : icon_images(file)) {
    sizes.push_back(image.size);
    EXPECT_TRUE(image.bytes.starts_with("\x89PNG")) << image.size;
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

}  // namespace
}  // namespace quenfold::shell
