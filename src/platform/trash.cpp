#include "src/platform/trash.h"

#include <gio/gio.h>

namespace quenfold::platform {

std::expected<void, std::string> move_to_trash(const std::vector<std::filesystem::path>& paths) {
  for (const auto& path : paths) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    gboolean moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (!moved) {
      std::string text = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      return std::unexpected(std::move(text));
    }
  }
  return {};
}

}  // namespace quenfold::platform
