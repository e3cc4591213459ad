/*
 * Answers the page's questions about paths by working on their text; files named by the page are
 * not looked up on disk. The install function first makes sure the arguments are an object, which
 * run relies on when it reads them directly. run then takes the folder and list commands first and
 * treats the rest as questions about a single "path". Most results that are paths go through
 * normalize, so they carry no trailing slash and are not empty.
 */
#include <fmt/core.h>

#include <filesystem>

#include "src/platform/os_error.h"
#include "src/shell/plugins.h"

namespace quenfold::shell {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Lexical normalisation that keeps a relative path relative.
std::string normalize(const std::string& path) {
  if (path.empty()) return ".";
  std::string out = fs::path(path).lexically_normal().string();
  // "a/b/../c/" normalises to "a/c/" and loses its last slash here. The size check keeps the root
  // "/" whole.
  if (out.size() > 1 && out.ends_with('/')) out.pop_back();
  return out.empty() ? "." : out;
}

std::optional<std::string> directory(const std::string& name, const Folders& f) {
  if (name == "Home") return f.home;
  // Both names lead to the same folder on this platform.
  if (name == "AppData" || name == "AppLocalData") return f.app_data;
  if (name == "AppConfig") return f.app_config;
  if (name == "AppCache") return f.app_cache;
  if (name == "AppLog") return f.app_log;
  if (name == "Resource") return f.resource;
  if (name == "Temp") return fs::temp_directory_path().string();
  return std::nullopt;
}

std::expected<json, std::string> run(const std::string& command, const Call& call,
                                     const Folders& folders) {
  if (command == "resolve_directory") {
    std::string name = QUENFOLD_TRY(string_arg(call, "directory"));
    auto found = directory(name, folders);
    if (!found) return std::unexpected(fmt::format("unknown directory: {}", name));
    std::string path = *found;
    // contains has to come first, since reading a missing key of a const object is undefined.
    // Without a "path", the folder is answered as it stands.
    if (call.args->contains("path") && (*call.args)["path"].is_string())
      path = normalize((fs::path(path) / (*call.args)["path"].get<std::string>()).string());
    return path;
  }
  if (command == "join" || command == "resolve") {
    const json& args = *QUENFOLD_TRY(object_args(call));
    const json& paths = member(args, "paths");
    if (!paths.is_array() && !paths.is_null())
      return std::unexpected("invalid args `paths`: expected a list");
    // resolve builds on the current directory with path rules, join only strings text together.
    // For "a" and "/b", resolve gives "/b" and join gives "a/b". With no parts they give the
    // current directory and ".".
    fs::path out = command == "resolve" ? fs::current_path() : fs::path();
    std::string joined;
    for (const auto& part : paths) {
      if (!part.is_string()) return std::unexpected("invalid args `paths`: expected texts");
      const std::string p = part.get<std::string>();
      if (command == "resolve") {
        out /= p;  // an absolute part starts over
      } else if (!p.empty()) {
        joined += joined.empty() ? p : "/" + p;
      }
    }
    return command == "resolve" ? normalize(out.string()) : normalize(joined);
  }
  std::string path = QUENFOLD_TRY(string_arg(call, "path"));
  fs::path p(path);
  if (command == "normalize") return normalize(path);
  if (command == "is_absolute") return p.is_absolute();
  // Trailing slashes go first because the filename of "/a/b/" would be empty; trimmed, it is "b".
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.pop_back();
  fs::path t(trimmed);
  if (command == "basename") {
    std::string base = t.filename().string();
    if (call.args->contains("ext") && (*call.args)["ext"].is_string()) {
      std::string ext = (*call.args)["ext"];
      // "a.txt" without ".txt" is "a", but a name that equals the suffix is kept whole.
      if (base.ends_with(ext) && base != ext) base.resize(base.size() - ext.size());
    }
    return base;
  }
  if (command == "dirname") {
    std::string dir = t.parent_path().string();
    return dir.empty() ? "." : dir;
  }
  if (command == "extname") {
    std::string ext = t.filename().extension().string();
    // A leading dot alone is not an extension, so ".profile" ends here, while "x.tar.gz" gives
    // "gz".
    if (ext.empty()) return std::unexpected(fmt::format("the path has no extension: {}", path));
    return ext.substr(1);
  }
  return std::unexpected(fmt::format("Command {} not allowed by ACL", call.name));
}

}  // namespace

// The handler keeps a reference to `folders`, so the caller's object must outlive the plug-in.
void install_path_plugin(Bridge& bridge, const Folders& folders) {
  bridge.add_plugin("path", [&folders](const std::string& command, Call call) {
    if (!call.args || !call.args->is_object()) {
      call.resolver.reject(
          fmt::format("invalid args for command `{}`: expected an object", call.name));
      return;
    }
    auto result = run(command, call, folders);
    call.resolver.settle(result);
  });
}

}  // namespace quenfold::shell
