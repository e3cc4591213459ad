/*
 * Decodes a Clip from JSON, written either as an array of four numbers or as an object with four
 * named ones. Both readers number the members in the same way and stop at the first failure, whose
 * text becomes the error.
 */
#include "src/iterate/clip.h"

#include <fmt/core.h>

#include "src/platform/os_error.h"

namespace quenfold::iterate {

namespace {
// Index i must name the same member here and in `field`, so the two lists change together.
constexpr const char* kFields[] = {"x", "y", "width", "height"};

double& field(Clip& clip, int i) {
  double* fields[] = {&clip.x, &clip.y, &clip.width, &clip.height};
  return *fields[i];
}
}  // namespace

common::Decoded<Clip> clip_from_array(const nlohmann::json& array) {
  Clip clip;
  // The length is tested one element at a time, so a bad element is reported ahead of an array
  // that is too short or too long.
  for (int i = 0; i < 4; ++i) {
    if (static_cast<size_t>(i) >= array.size())
      return std::unexpected(common::invalid_length(array.size(), "struct Clip with 4 elements"));
    field(clip, i) = QUENFOLD_TRY(common::decode_f64(array[i]));
  }
  if (array.size() > 4)
    return std::unexpected(common::invalid_length(array.size(), "fewer elements in array"));
  return clip;
}

common::Decoded<Clip> clip_from_object(const nlohmann::json& object) {
  Clip clip;
  bool seen[4] = {};
  // nlohmann keeps keys in ascending order, the order failures are reported in.
  for (const auto& [key, value] : object.items()) {
    for (int i = 0; i < 4; ++i) {
      // A key that matches none of the four names is passed over without an error.
      if (key != kFields[i]) continue;
      field(clip, i) = QUENFOLD_TRY(common::decode_f64(value));
      seen[i] = true;
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (!seen[i]) return std::unexpected(fmt::format("missing field `{}`", kFields[i]));
  }
  return clip;
}

common::Decoded<std::optional<Clip>> optional_clip_from_json(const nlohmann::json* value) {
  if (!value || value->is_null()) return std::optional<Clip>();
  common::Decoded<Clip> clip = value->is_array() ? clip_from_array(*value)
                               : value->is_object()
                                   ? clip_from_object(*value)
                                   : std::unexpected(common::invalid_type(*value, kClipExpecting));
  return std::optional<Clip>(QUENFOLD_TRY(std::move(clip)));
}

}  // namespace quenfold::iterate
