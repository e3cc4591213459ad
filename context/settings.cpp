#include "context/settings.h"

#include "context/settings_text.h"

namespace quenfold::context {

const nlohmann::json& settings() {
  // CMake checked that the text is a JSON object.
  // Leaked: worker threads may still read settings while the process exits.
  static const auto* parsed = new nlohmann::json(nlohmann::json::parse(kSettingsText));
  return *parsed;
}

std::string setting_text(std::string_view pointer) {
  const auto& all = settings();
  nlohmann::json::json_pointer at{std::string(pointer)};
  if (!all.contains(at) || !all.at(at).is_string()) return {};
  return all.at(at).get<std::string>();
}

}  // namespace quenfold::context
