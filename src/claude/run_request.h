#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/common/json_decode.h"

namespace quenfold::claude {

// One agent run as the interface asks for it. Texts stay exactly as sent; an
// optional text that is present and empty differs from an absent one.
struct RunRequest {
  std::string prompt;
  std::optional<std::string> cwd;
  std::vector<std::string> allowed_tools;
  bool chrome = false;
  std::optional<std::string> resume;
  std::optional<std::string> permission_mode;
  std::optional<std::string> append_system_prompt;
  std::optional<std::string> mcp_config;
  std::optional<std::string> model;
  bool operator==(const RunRequest&) const = default;
};

inline constexpr std::string_view kRunRequestExpecting = "struct RunRequest";
inline constexpr int kRunRequestFields = 9;

// The position of a key in the record (the array form's order), or -1 for a
// key the reader skips.
int run_request_field_index(std::string_view key);
common::Decoded<RunRequest> run_request_from_object(const nlohmann::json& object);
common::Decoded<RunRequest> run_request_from_array(const nlohmann::json& array);
common::Decoded<RunRequest> run_request_from_json(const nlohmann::json& value);

}  // namespace quenfold::claude
