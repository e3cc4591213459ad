/*
 * Turns the capability text into the tables of commands the window may call and the paths and
 * addresses they may use. parse_grants walks the plug-ins one by one, expands and checks their
 * scope lists through read_entries, and files each scope under a number that the grants refer to.
 * The first error ends the parse and comes back as text, with no partial result. Only allow lists
 * are filled here; the denied side stays empty.
 */
#include "context/grants.h"

#include <fmt/core.h>

#include "context/capabilities_text.h"

namespace quenfold::context {

namespace {

using nlohmann::json;

std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The "<=" lets a trailing slash yield a last, empty component: "$HOME/" gives "$HOME" and "",
  // and "/a" gives "" and "a". path_pattern_error relies on these empty parts.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Returns what is wrong with one entry, or none when it is well formed. An entry may hold several
// keys, and each is checked; an unknown key is an error, so a misspelt one can't pass unnoticed.
std::optional<std::string> entry_error(const json& entry) {
  if (!entry.is_object() || entry.empty()) return "a scope entry must be a non-empty map";
  for (const auto& [key, value] : entry.items()) {
    if (key == "path") {
      if (!value.is_string()) return "\"path\" must be a text";
      if (auto error = path_pattern_error(value.get<std::string>())) return error;
    } else if (key == "url") {
      if (!value.is_string() || value.get<std::string>().find(':') == std::string::npos)
        return "\"url\" must be a text with a scheme";
    } else if (key == "app") {
      if (!value.is_string() && !value.is_boolean()) return "\"app\" must be a text or boolean";
    } else {
      return fmt::format("unknown scope key \"{}\"", key);
    }
  }
  return std::nullopt;
}

// A list of entries where "@name" stands for the named set's paths.
std::expected<std::vector<json>, std::string> read_entries(const json& list, const json& sets) {
  if (!list.is_array()) return std::unexpected("a scope must be a list");
  std::vector<json> out;
  for (const auto& item : list) {
    if (item.is_string() && item.get<std::string>().starts_with("@")) {
      auto name = item.get<std::string>().substr(1);
      // The lookup on a const value needs an existing key, so contains has to come first.
      if (!sets.contains(name) || !sets[name].is_array())
        return std::unexpected(fmt::format("unknown set \"{}\"", name));
      // A set's members are wrapped as paths without another look for "@", so a set can't refer to
      // another set: "@other" would fail below as a path that starts with no folder variable.
      for (const auto& path : sets[name]) out.push_back(json{{"path", path}});
    } else {
      out.push_back(item);
    }
  }
  // Checking after the expansion covers paths from sets as well as entries written in place. A
  // plain text without "@" also ends here, refused because it is not a map.
  for (const auto& entry : out) {
    if (auto error = entry_error(entry))
      return std::unexpected(fmt::format("{}: {}", *error, entry.dump()));
  }
  return out;
}

std::vector<std::string> names_of(const json& plugin, const char* key) {
  std::vector<std::string> names;
  if (plugin.contains(key) && plugin[key].is_array()) {
    for (const auto& n : plugin[key])
      if (n.is_string()) names.push_back(n.get<std::string>());
  }
  return names;
}

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::optional<std::string> path_pattern_error(std::string_view pattern) {
  if (pattern.empty()) return "a path pattern is empty";
  if (pattern.find('\0') != std::string_view::npos) return "a path pattern holds a NUL";
  auto parts = split_components(pattern);
  // A leading "/" shows up as an empty first component. It is removed so that the loop below can
  // refuse every other empty one; "/" alone still fails, since a second empty part remains.
  if (parts.front().empty()) {
    parts.erase(parts.begin());  // absolute
  } else {
    bool known = false;
    // The whole first component must match, so "$HOME/docs" passes and "$HOMEX/docs" doesn't.
    for (auto variable : kFolderVariables) known = known || parts.front() == variable;
    if (!known) return fmt::format("path pattern \"{}\" starts with no folder variable", pattern);
    parts.erase(parts.begin());
  }
  for (auto part : parts) {
    if (part.empty() || part == "." || part == "..")
      return fmt::format("path pattern \"{}\" has an empty, \".\" or \"..\" component", pattern);
    if (part != "**" && part.find("**") != std::string_view::npos)
      return fmt::format("path pattern \"{}\" uses \"**\" inside a name", pattern);
  }
  return std::nullopt;
}

std::expected<PermissionGrants, std::string> parse_grants(std::string_view text) {
  // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
  // fails the next test.
  const json doc = json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("window") || !doc["window"].is_string() ||
      !doc.contains("plugins") || !doc["plugins"].is_object())
    return std::unexpected("the capability must name a window and its plug-ins");
  const json sets = doc.value("sets", json::object());
  const std::string window = doc["window"];
  PermissionGrants grants;
  uint64_t next_scope = 1;
  // Scope numbers start at 1 and go up by one per call, across all plug-ins, so no two grants
  // share a number even when their entries are equal.
  auto add_scope = [&](std::vector<json> allow) {
    grants.command_scopes[next_scope] = Scope{std::move(allow), {}};
    return next_scope++;
  };
  for (const auto& [plugin, spec] : doc["plugins"].items()) {
    if (!spec.is_object())
      return std::unexpected(fmt::format("plug-in \"{}\" is not a map", plugin));
    const auto commands = names_of(spec, "commands");
    const auto twice = names_of(spec, "second_grant");
    const auto twice_scoped = names_of(spec, "second_grant_same_scope");
    std::optional<std::vector<json>> shared;
    if (spec.contains("scope")) {
      auto entries = read_entries(spec["scope"], sets);
      if (!entries) return std::unexpected(fmt::format("{}: {}", plugin, entries.error()));
      shared = std::move(*entries);
    }
    for (const auto& command : commands) {
      // A command's own list under "scopes" replaces the plug-in's shared "scope" and is not
      // merged with it. Having neither leaves the grant without a scope number, whereas an empty
      // list still gets a number, for a scope with no entries.
      std::optional<std::vector<json>> own = shared;
      if (spec.contains("scopes") && spec["scopes"].contains(command)) {
        auto entries = read_entries(spec["scopes"][command], sets);
        if (!entries)
          return std::unexpected(fmt::format("{}|{}: {}", plugin, command, entries.error()));
        own = std::move(*entries);
      }
      auto& list = grants.allowed[fmt::format("plugin:{}|{}", plugin, command)];
      Grant grant{{window}, {}, std::nullopt};
      if (own) grant.scope = add_scope(*own);
      list.push_back(grant);
      if (has(twice_scoped, command)) {
        list.push_back(Grant{{window}, {}, add_scope(*own)});
      } else if (has(twice, command)) {
        list.push_back(Grant{{window}, {}, std::nullopt});
      }
    }
    for (const auto& extra : twice) {
      // The loop above visits only listed commands, so without this check a second grant for a
      // misspelt name would be dropped silently.
      if (!has(commands, extra))
        return std::unexpected(fmt::format("{}: second grant for unknown \"{}\"", plugin, extra));
    }
    if (spec.contains("plugin_scope")) {
      auto entries = read_entries(spec["plugin_scope"], sets);
      if (!entries) return std::unexpected(fmt::format("{}: {}", plugin, entries.error()));
      grants.plugin_scopes[plugin] = Scope{std::move(*entries), {}};
    }
  }
  return grants;
}

std::expected<PermissionGrants, std::string> builtin_grants() {
  return parse_grants(kCapabilitiesText);
}

}  // namespace quenfold::context
