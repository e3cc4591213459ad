/*
 * Reads the image table of an icon file and picks the image that suits a wanted size. The images
 * are views into the file's bytes and the pick is a pointer into the list, so both the bytes and
 * the list must outlive their use.
 */
#include "src/shell/icon_file.h"

#include <cstddef>
#include <cstdint>

namespace quenfold::shell {

namespace {

constexpr size_t kHeaderBytes = 6;
constexpr size_t kEntryBytes = 16;
constexpr uint16_t kIconType = 1;

// The bytes 01 02 give 513. The caller checks that the range lies inside the data.
uint32_t little_endian(std::string_view bytes, size_t at, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

}  // namespace

std::vector<IconImage> icon_images(std::string_view file) {
  std::vector<IconImage> images;
  if (file.size() < kHeaderBytes || little_endian(file, 0, 2) != 0 ||
      little_endian(file, 2, 2) != kIconType)
    return images;
  const size_t count = little_endian(file, 4, 2);
  // The count has 16 bits, so this sum stays near one megabyte and can't overflow.
  if (file.size() < kHeaderBytes + count * kEntryBytes) return images;
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = kHeaderBytes + i * kEntryBytes;
    const uint32_t width = little_endian(file, entry, 1);
    const uint32_t height = little_endian(file, entry + 1, 1);
    const size_t length = little_endian(file, entry + 8, 4);
    // Testing the offset first keeps the subtraction from wrapping.
    const size_t offset = little_endian(file, entry + 12, 4);
    // The format writes 256 pixels as 0.
    if (width != height || offset > file.size() || length > file.size() - offset) continue;
    images.push_back({width == 0 ? 256 : static_cast<int>(width), file.substr(offset, length)});
  }
  return images;
}

const IconImage* icon_for_size(const std::vector<IconImage>& images, int size) {
  const IconImage* best = nullptr;
  for (const IconImage& image : images) {
    const bool fits = image.size >= size;
    // For sizes 16, 32 and 256, a wish for 24 goes from 16 to 32 and stays there; a wish for 300
    // ends at 256.
    if (!best || (fits && (best->size < size || image.size < best->size)) ||
        (!fits && best->size < size && image.size > best->size))
      best = &image;
  }
  return best;
}

}  // namespace quenfold::shell
