/*
 * Answers from the environment first, then from the names in /dev/dri, without opening a device.
 */
#include "src/platform/graphics.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace quenfold::platform {

bool has_graphics_card() {
  const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  // Unset, empty and "0" go on to the scan; "false" counts as forced.
  if (forced && *forced && std::string_view(forced) != "0") return false;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace quenfold::platform
