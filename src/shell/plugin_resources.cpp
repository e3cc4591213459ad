/*
 * Keeps a process-wide table of shared objects that the page refers to by number, and gives the
 * plug-ins helpers for reading call arguments and gating calls. The table, its id counter and
 * their mutex sit at file level, so each Resources value works on the same data. The argument
 * helpers build on each other: bytes_arg calls string_arg, which calls object_args, and an error
 * found low down travels up unchanged as the text for the page.
 */
#include <fmt/core.h>

#include <map>
#include <mutex>

#include "src/common/base64.h"
#include "src/common/json_decode.h"
#include "src/platform/os_error.h"
#include "src/shell/plugins.h"

namespace quenfold::shell {

namespace {

std::mutex table_mutex;
std::map<uint32_t, std::shared_ptr<Resources::Resource>> table;
// Counting starts at 1, so callers can look up 0 to mean "no such resource".
uint32_t next_id = 1;

}  // namespace

uint32_t Resources::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(table_mutex);
  uint32_t id = next_id++;
  table[id] = std::move(resource);
  return id;
}

std::shared_ptr<Resources::Resource> Resources::get(uint32_t id) const {
  std::lock_guard lock(table_mutex);
  auto it = table.find(id);
  return it == table.end() ? nullptr : it->second;
}

// If the table held the last reference, the resource's destructor runs here with table_mutex
// locked, so it must not call back into this table. A pointer obtained earlier from get() keeps
// the object alive beyond this call.
bool Resources::close(uint32_t id) {
  std::lock_guard lock(table_mutex);
  return table.erase(id) > 0;
}

Resources& resources() {
  // Lives as long as the process: threads still running at exit may use it.
  static auto* r = new Resources;
  return *r;
}

// The pointer leads into call.args, so it must not outlive the call.
std::expected<const nlohmann::json*, std::string> object_args(const Call& call) {
  if (!call.args || !call.args->is_object())
    return std::unexpected(
        fmt::format("invalid args for command `{}`: expected an object", call.name));
  return &*call.args;
}

// A missing key, or args that is no object at all, gives a shared null, so lookups can be nested
// without checks between them. An explicit null looks the same as a missing key.
const nlohmann::json& member(const nlohmann::json& args, const char* key) {
  static const nlohmann::json absent;
  auto it = args.find(key);
  return it == args.end() ? absent : *it;
}

std::expected<std::string, std::string> string_arg(const Call& call, const char* key) {
  const nlohmann::json& args = *QUENFOLD_TRY(object_args(call));
  auto it = args.find(key);
  if (it == args.end())
    return std::unexpected(
        fmt::format("invalid args `{}` for command `{}`: missing field `{}`", key, call.name, key));
  auto value = common::decode_string(*it);
  if (!value)
    return std::unexpected(
        fmt::format("invalid args `{}` for command `{}`: {}", key, call.name, value.error()));
  return *value;
}

std::expected<std::string, std::string> bytes_arg(const Call& call, const char* key) {
  auto text = string_arg(call, key);
  if (!text) return text;
  auto bytes = common::decode_base64(*text);
  if (!bytes)
    return std::unexpected(
        fmt::format("invalid args `{}` for command `{}`: not base64", key, call.name));
  return *bytes;
}

void install_resources_plugin(Bridge& bridge) {
  bridge.add_plugin("resources", [](const std::string& command, Call call) {
    auto args = object_args(call);
    auto rid = args ? common::decode_u32(member(**args, "rid")) : std::unexpected(args.error());
    // The command is tested before rid's result, so an unknown command is refused as such even
    // when its arguments are bad too.
    if (command != "close") {
      call.resolver.reject(fmt::format("Command {} not allowed by ACL", call.name));
    } else if (!rid) {
      call.resolver.reject(fmt::format("invalid args `rid` for command `close`: {}", rid.error()));
    } else if (!resources().close(*rid)) {
      call.resolver.reject("resource id is invalid");
    } else {
      call.resolver.resolve(nullptr);
    }
  });
}

// An empty optional lets the call through and a string refuses it with that text. The gate holds
// its own reference to the checker and drops the scope that authorize returns.
Bridge::PluginGate permission_gate(std::shared_ptr<const PermissionChecker> checker) {
  return [checker](const Call& call) -> std::optional<std::string> {
    auto scope = checker->authorize(call.name, call.window);
    if (!scope) return scope.error();
    return std::nullopt;
  };
}

}  // namespace quenfold::shell
