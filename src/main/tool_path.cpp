#include "src/main/tool_path.h"

#include <algorithm>
#include <string_view>

#include "src/common/text.h"
#include "src/platform/program_lookup.h"

namespace quenfold::app {

namespace {

// A bare tool name: a dot, a slash or a space would look up another file
// than the tool ("ld.so", "../x").
bool is_tool_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

}  // namespace

common::CommandResult tool_path(const std::string& name) {
  if (!is_tool_name(name)) return nlohmann::json(nullptr);
  auto found = platform::resolve_program(name);
  if (!found) return nlohmann::json(nullptr);
  return nlohmann::json(common::to_valid_utf8(found->native()));
}

}  // namespace quenfold::app
