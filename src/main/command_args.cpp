/*
 * Turns one call's JSON arguments into typed values or failure texts. Most getters go through
 * read, which finds the value with lookup and passes it to a decoder; invalid then wraps the
 * decoder's reason with the key and the command name. The pointers lookup returns lead into the
 * call's own arguments, so the call must outlive both them and this object.
 */
#include "src/main/command_args.h"

#include <fmt/core.h>

#include "src/platform/os_error.h"

namespace quenfold::app {

namespace {

// A folder or file argument holding NUL: the system would cut it there and
// act on another path.
bool is_cut_path(std::string_view key, const std::string& value) {
  // A std::string keeps the bytes after a NUL, so the check still sees them. Paths are known by
  // these three keys alone; a path argument under a new key must be added here.
  return (key == "dir" || key == "path" || key == "cwd") && value.find('\0') != std::string::npos;
}

constexpr std::string_view kNulInPath = "a path may not hold a NUL character";

}  // namespace

std::string CommandArgs::invalid(std::string_view key, const std::string& reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, call_.name, reason);
}

Arg<const nlohmann::json*> CommandArgs::lookup(std::string_view key, bool optional) const {
  // Tested before `optional`, so a bytes payload fails optional arguments too.
  if (!call_.args) {
    return std::unexpected(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    call_.name, key));
  }
  const auto& args = *call_.args;
  // Arguments that are not an object count as having no keys. A key holding JSON null is found,
  // and its decoder decides what null means.
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) return &*it;
  }
  if (optional) return nullptr;
  return std::unexpected(fmt::format("command {} missing required key {}", call_.name, key));
}

template <class T>
Arg<T> CommandArgs::read(std::string_view key, bool optional,
                         common::Decoded<T> (*decode)(const nlohmann::json&)) const {
  const nlohmann::json* value = QUENFOLD_TRY(lookup(key, optional));
  // Reached only for an absent optional key; for the std::optional types T{} is nullopt.
  if (!value) return T{};
  auto decoded = decode(*value);
  if (!decoded) return std::unexpected(invalid(key, decoded.error()));
  return decoded;
}

Arg<std::string> CommandArgs::text(std::string_view key) const {
  auto value = read<std::string>(key, false, &common::decode_string);
  if (value && is_cut_path(key, *value))
    return std::unexpected(invalid(key, std::string(kNulInPath)));
  return value;
}

Arg<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  auto value = read<std::optional<std::string>>(key, true, &common::decode_optional_string);
  if (value && *value && is_cut_path(key, **value))
    return std::unexpected(invalid(key, std::string(kNulInPath)));
  return value;
}

Arg<uint32_t> CommandArgs::u32(std::string_view key) const {
  return read<uint32_t>(key, false, &common::decode_u32);
}

Arg<uint16_t> CommandArgs::u16(std::string_view key) const {
  return read<uint16_t>(key, false, &common::decode_u16);
}

Arg<std::optional<int64_t>> CommandArgs::optional_i64(std::string_view key) const {
  return read<std::optional<int64_t>>(key, true, &common::decode_optional_i64);
}

Arg<bool> CommandArgs::boolean(std::string_view key) const {
  return read<bool>(key, false, &common::decode_bool);
}

Arg<std::optional<iterate::Clip>> CommandArgs::optional_clip(std::string_view key) const {
  const nlohmann::json* value = QUENFOLD_TRY(lookup(key, true));
  // Takes the pointer as it is, so an absent clip reaches the parser as nullptr.
  auto clip = iterate::optional_clip_from_json(value);
  if (!clip) return std::unexpected(invalid(key, clip.error()));
  return clip;
}

Arg<claude::RunRequest> CommandArgs::run_request(std::string_view key) const {
  return read<claude::RunRequest>(key, false, &claude::run_request_from_json);
}

Arg<shell::Channel> CommandArgs::channel(std::string_view key) const {
  const nlohmann::json& v = *QUENFOLD_TRY(lookup(key, false));
  // The order matters: operator[] on a const object needs the key to exist, so contains is asked
  // first.
  if (!v.is_object() || !v.contains("__channel__") || !v["__channel__"].is_number_unsigned()) {
    return std::unexpected(invalid(key, common::invalid_type(v, "a channel")));
  }
  if (!call_.open_channel) return std::unexpected(invalid(key, "no page to stream to"));
  return call_.open_channel(v["__channel__"].get<uint64_t>());
}

}  // namespace quenfold::app
