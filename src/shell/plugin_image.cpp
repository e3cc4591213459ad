// The image plug-in on GdkPixbuf: images made from encoded bytes, a file or
// raw RGBA, read back as RGBA and size.
#include <fmt/core.h>

#include <cstring>

#include "src/common/json_decode.h"
#include "src/platform/os_error.h"
#include "src/shell/native_image.h"

namespace quenfold::shell {

namespace {

using nlohmann::json;
using Result = std::expected<json, std::string>;

// Reads a JSON list of numbers into raw bytes. Negative numbers, fractions and values over 255
// fail the whole list: 255 is kept as one byte, 256 is refused. An empty list gives an empty
// string.
std::expected<std::string, std::string> byte_list_arg(const json& args, const char* key) {
  const json& value = member(args, key);
  if (!value.is_array())
    return std::unexpected(fmt::format("invalid args `{}`: expected bytes", key));
  std::string bytes;
  bytes.reserve(value.size());
  for (const auto& b : value) {
    if (!b.is_number_unsigned() || b.get<uint64_t>() > 255)
      return std::unexpected(fmt::format("invalid args `{}`: expected bytes", key));
    bytes.push_back(static_cast<char>(b.get<uint64_t>()));
  }
  return bytes;
}

// Always straight RGBA with 8 bits per channel.
GdkPixbuf* as_rgba(GdkPixbuf* pixbuf) {
  // Takes over the caller's reference: the pixbuf comes back as it is when it has alpha, otherwise
  // it is released and a new one is returned. FALSE means no colour is made transparent, so the
  // added alpha is fully opaque.
  if (gdk_pixbuf_get_has_alpha(pixbuf)) return pixbuf;
  GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(pixbuf);
  return with_alpha;
}

// The shared end of the three commands that make an image. It takes over both the pixbuf and the
// error, copies the error's message before freeing it, and answers the id of the new resource.
Result answer(GdkPixbuf* pixbuf, GError* error) {
  if (!pixbuf) {
    std::string why = error ? error->message : "the image could not be read";
    if (error) g_error_free(error);
    return std::unexpected(why);
  }
  return resources().add(std::make_shared<ImageResource>(as_rgba(pixbuf)));
}

Result run(const std::string& command, const Call& call) {
  const json& args = *QUENFOLD_TRY(object_args(call));
  if (command == "from_bytes") {
    std::string bytes = QUENFOLD_TRY(byte_list_arg(args, "bytes"));
    // The stream reads straight from `bytes` without copying, so `bytes` has to live until the
    // stream is released below.
    GInputStream* in = g_memory_input_stream_new_from_data(bytes.data(), bytes.size(), nullptr);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(in, nullptr, &error);
    g_object_unref(in);
    return answer(pixbuf, error);
  }
  if (command == "from_path") {
    std::string path = QUENFOLD_TRY(string_arg(call, "path"));
    GError* error = nullptr;
    return answer(gdk_pixbuf_new_from_file(path.c_str(), &error), error);
  }
  if (command == "new") {
    std::string rgba = QUENFOLD_TRY(byte_list_arg(args, "rgba"));
    auto width = common::decode_u32(member(args, "width"));
    auto height = common::decode_u32(member(args, "height"));
    if (!width || !height || *width == 0 || *height == 0 ||
        rgba.size() != uint64_t{*width} * *height * 4)
      return std::unexpected("invalid args: `rgba` must hold width × height × 4 bytes");
    GBytes* data = g_bytes_new(rgba.data(), rgba.size());
    // Rows are packed without padding, so the row stride is width × 4: 8 bytes for a width of 2.
    // The pixbuf holds its own reference to the data, which is why ours can be dropped right
    // after.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(data, GDK_COLORSPACE_RGB, TRUE, 8, *width, *height, *width * 4);
    g_bytes_unref(data);
    return answer(pixbuf, nullptr);
  }
  // From here on the commands need an existing image, so a bad id is reported before an unknown
  // command is.
  std::shared_ptr<ImageResource> image = QUENFOLD_TRY(image_arg(call, "rid"));
  GdkPixbuf* p = image->pixbuf;
  const int width = gdk_pixbuf_get_width(p), height = gdk_pixbuf_get_height(p);
  if (command == "size") return json{{"width", width}, {"height", height}};
  if (command == "rgba") {
    json out = json::array();
    const guchar* pixels = gdk_pixbuf_read_pixels(p);
    const int stride = gdk_pixbuf_get_rowstride(p);
    // Rows in memory may be padded up to the stride, so each is read from y * stride and only
    // width * 4 bytes are taken. At width 3 that is 12 bytes per row, and the page gets them
    // without gaps.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width * 4; ++x) out.push_back(pixels[y * stride + x]);
    return out;
  }
  return std::unexpected(fmt::format("Command {} not allowed by ACL", call.name));
}

}  // namespace

std::expected<std::shared_ptr<ImageResource>, std::string> image_arg(const Call& call,
                                                                     const char* key) {
  const json& args = *QUENFOLD_TRY(object_args(call));
  auto rid = common::decode_u32(member(args, key));
  if (!rid) return std::unexpected(fmt::format("invalid args `{}`: {}", key, rid.error()));
  // An id of another kind of resource casts to null and gets the same error as an id that holds
  // nothing.
  auto image = std::dynamic_pointer_cast<ImageResource>(resources().get(*rid));
  if (!image) return std::unexpected(fmt::format("no image with id {}", *rid));
  return image;
}

void install_image_plugin(Bridge& bridge) {
  bridge.add_plugin("image", [](const std::string& command, Call call) {
    // The work runs directly in the handler, so decoding a large image holds up the calling thread
    // until it is done.
    auto result = run(command, call);
    call.resolver.settle(result);
  });
}

}  // namespace quenfold::shell
