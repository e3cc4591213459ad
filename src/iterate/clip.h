#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "src/common/json_decode.h"

namespace quenfold::iterate {

// A rectangle of the reviewed page, in its device-independent pixels.
struct Clip {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Clip&) const = default;
};

inline constexpr std::string_view kClipExpecting = "struct Clip";

common::Decoded<Clip> clip_from_object(const nlohmann::json& object);
common::Decoded<Clip> clip_from_array(const nlohmann::json& array);
// Absent or null is no clip; an array or an object is read as a Clip.
common::Decoded<std::optional<Clip>> optional_clip_from_json(const nlohmann::json* value);

}  // namespace quenfold::iterate
