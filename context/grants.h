#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which plug-in commands the interface may call, and on which paths and
// addresses: the one built-in capability, resolved for the window "main".
namespace quenfold::context {

// Allowed and denied entries; each entry is a map with "path", "url" and/or
// "app".
struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct Grant {
  std::vector<std::string> windows;   // window-label glob patterns
  std::vector<std::string> webviews;  // web-view-label patterns (none here)
  std::optional<uint64_t> scope;      // id into command_scopes
};

struct PermissionGrants {
  // Keyed by the full name, "plugin:fs|read_file". Only the app's own pages
  // are an execution context, so the key needs no origin.
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;
  std::map<uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> plugin_scopes;
};

// Reads a capability text; any malformed part (an unknown folder variable, a
// "**" inside a name, a relative path) is an error.
std::expected<PermissionGrants, std::string> parse_grants(std::string_view text);

// Whether a path pattern is well formed: not empty, "$VAR" or "/" first, "**"
// only as a whole component, no empty component, "." or "..".
std::optional<std::string> path_pattern_error(std::string_view pattern);

// The folder variables a path pattern may start with.
inline constexpr std::string_view kFolderVariables[] = {
    "$HOME", "$APPDATA", "$APPLOCALDATA", "$APPCONFIG", "$APPCACHE", "$APPLOG", "$RESOURCE"};

// The built-in grants (context/capabilities.json), parsed once.
std::expected<PermissionGrants, std::string> builtin_grants();

}  // namespace quenfold::context
