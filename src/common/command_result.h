#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace quenfold::common {

// What a command body answers: one JSON value, or a text for the user.
using CommandResult = std::expected<nlohmann::json, std::string>;

inline CommandResult command_error(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace quenfold::common
