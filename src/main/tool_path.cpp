#include "src/main/tool_path.h"

#include "src/common/text.h"
#include "src/platform/program_lookup.h"

namespace quenfold::app {

common::CommandResult tool_path(const std::string& name) {
  auto found = platform::resolve_program(name);
  if (!found) return nlohmann::json(nullptr);
  return nlohmann::json(common::to_valid_utf8(found->native()));
}

}  // namespace quenfold::app
