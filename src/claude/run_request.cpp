/*
 * Decodes a run request from JSON, given either as an object with named fields or as an array with
 * fields by position. Both forms go through read_field, which picks the decoder by index, and the
 * object form first maps its key to that index. The first value that fails to decode ends the work
 * with its error text.
 */
#include "src/claude/run_request.h"

#include "src/platform/os_error.h"

namespace quenfold::claude {

namespace {

// The position in this list is the field's index in read_field and in the array form, so the three
// must change together.
constexpr std::string_view kKeys[kRunRequestFields] = {
    "prompt",    "cwd",  "allowedTools", "chrome", "resume", "permissionMode", "appendSystemPrompt",
    "mcpConfig", "model"};

// One bad element refuses the whole list; no partial list is returned.
common::Decoded<std::vector<std::string>> decode_string_list(const nlohmann::json& value) {
  if (!value.is_array()) return std::unexpected(common::invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  for (const auto& element : value) {
    out.push_back(QUENFOLD_TRY(common::decode_string(element)));
  }
  return out;
}

// Reads one field by its position's type into `request`.
std::expected<void, std::string> read_field(int index, const nlohmann::json& value,
                                            RunRequest& request) {
  auto optional_into = [&](std::optional<std::string>& into) -> std::expected<void, std::string> {
    into = QUENFOLD_TRY(common::decode_optional_string(value));
    return {};
  };
  switch (index) {
    case 0:
      request.prompt = QUENFOLD_TRY(common::decode_string(value));
      return {};
    case 1:
      return optional_into(request.cwd);
    case 2:
      request.allowed_tools = QUENFOLD_TRY(decode_string_list(value));
      return {};
    case 3:
      request.chrome = QUENFOLD_TRY(common::decode_bool(value));
      return {};
    case 4:
      return optional_into(request.resume);
    case 5:
      return optional_into(request.permission_mode);
    case 6:
      return optional_into(request.append_system_prompt);
    case 7:
      return optional_into(request.mcp_config);
    // Takes index 8, the model, but also any other number, so callers must pass 0 to 8.
    default:
      return optional_into(request.model);
  }
}

}  // namespace

// Compares exactly and with case; -1 stands for an unknown key.
int run_request_field_index(std::string_view key) {
  for (int i = 0; i < kRunRequestFields; ++i) {
    if (kKeys[i] == key) return i;
  }
  return -1;
}

common::Decoded<RunRequest> run_request_from_object(const nlohmann::json& object) {
  RunRequest request;
  // nlohmann's object is sorted by key, so with a bad "prompt" and a bad "cwd" the error for "cwd"
  // is reported, whatever their order in the text.
  for (const auto& [key, value] : object.items()) {
    int index = run_request_field_index(key);
    // Unknown keys are skipped without an error, and fields not named keep their initial values.
    if (index < 0) continue;
    QUENFOLD_TRY(read_field(index, value, request));
  }
  return request;
}

common::Decoded<RunRequest> run_request_from_array(const nlohmann::json& array) {
  // Too long an array is refused before any element is read. A shorter one is accepted: two
  // elements set the prompt and cwd, and the rest keep their initial values.
  if (array.size() > kRunRequestFields)
    return std::unexpected(common::invalid_length(array.size(), "9 elements in sequence"));
  RunRequest request;
  for (size_t i = 0; i < array.size(); ++i) {
    QUENFOLD_TRY(read_field(static_cast<int>(i), array[i], request));
  }
  return request;
}

common::Decoded<RunRequest> run_request_from_json(const nlohmann::json& value) {
  if (value.is_object()) return run_request_from_object(value);
  if (value.is_array()) return run_request_from_array(value);
  return std::unexpected(common::invalid_type(value, kRunRequestExpecting));
}

}  // namespace quenfold::claude
