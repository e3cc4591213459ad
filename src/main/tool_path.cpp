#include "src/main/tool_path.h"

#include "src/common/text.h"
#include "src/main/program_lookup.h"

namespace quenfold::app {

CommandResult tool_path(const std::string& name) {
  auto found = resolve_program(name);
  if (!found) return nlohmann::json(nullptr);
  return nlohmann::json(common::to_valid_utf8(found->native()));
}

}  // namespace quenfold::app
