#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenfold::shell {

// The folders behind the grants' folder variables. Taken from GLib, so a test
// moves them with HOME and the XDG variables set before GLib first reads them.
struct Folders {
  std::string home;
  std::string app_data;    // $APPDATA and $APPLOCALDATA
  std::string app_config;  // $APPCONFIG
  std::string app_cache;   // $APPCACHE
  std::string app_log;     // $APPLOG
  std::string resource;    // $RESOURCE: read-only

  static Folders from_environment();
  // The folder of "$HOME", "$APPDATA", ...; nothing for an unknown name.
  std::optional<std::string> variable(std::string_view name) const;
};

// The process's folders, read once.
const Folders& folders();

}  // namespace quenfold::shell
