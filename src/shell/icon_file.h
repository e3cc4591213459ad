#pragma once

#include <string_view>
#include <vector>

namespace quenfold::shell {

// One image of an icon file (.ico): its size in pixels (square) and its
// stored bytes (a PNG in the app's own file).
struct IconImage {
  int size = 0;
  std::string_view bytes;
};

// The images an icon file holds, in its order; empty when it is not one. An
// entry whose bytes run past the file's end is left out.
std::vector<IconImage> icon_images(std::string_view file);

// Of `images`, the one of `size` pixels, else the smallest larger one, else
// the largest; null when there are none.
const IconImage* icon_for_size(const std::vector<IconImage>& images, int size);

}  // namespace quenfold::shell
