#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quenfold::context {

// The settings this build was made with (context/settings.json, or
// testing/settings.json in a test build), parsed once.
const nlohmann::json& settings();

// The text at a JSON pointer such as "/updater/pubkey", or "" when absent.
std::string setting_text(std::string_view pointer);

}  // namespace quenfold::context
