#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "src/shell/plugins.h"

namespace quenfold::shell {

// An image the page holds by id: straight RGBA pixels in a GdkPixbuf.
struct ImageResource : Resources::Resource {
  explicit ImageResource(GdkPixbuf* p) : pixbuf(p) {}
  ~ImageResource() override { g_object_unref(pixbuf); }
  GdkPixbuf* pixbuf;
};

// The image behind an id argument, or why there is none.
std::expected<std::shared_ptr<ImageResource>, std::string> image_arg(const Call& call,
                                                                     const char* key);

}  // namespace quenfold::shell
