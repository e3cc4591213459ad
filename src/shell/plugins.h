#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "src/shell/application.h"
#include "src/shell/bridge.h"
#include "src/shell/permissions.h"

namespace quenfold::platform {
class TokenProtector;
}

// The native plug-ins behind "plugin:<name>|<command>". Each install adds
// one plug-in to the bridge; the bridge's gate has already allowed the call.
namespace quenfold::shell {

void install_fs_plugin(Bridge& bridge, std::shared_ptr<const PermissionChecker> checker,
                       const Folders& folders);
// Closes every file handle the page still holds (a new page in the main window).
void close_fs_handles();
// Removes what whole-file writes cut off more than a minute ago left in
// `folder` and the folders a few levels below it
// (".<name>.quenfold-XXXXXX"); only while no other copy of the app runs.
void remove_stale_write_files(const std::filesystem::path& folder);
void install_path_plugin(Bridge& bridge, const Folders& folders);
void install_os_plugin(Bridge& bridge);
void install_app_plugin(Bridge& bridge);
void install_window_plugin(Bridge& bridge, Application& application);
void install_process_plugin(Bridge& bridge, Application& application);
void install_resources_plugin(Bridge& bridge);
void install_http_plugin(Bridge& bridge, std::shared_ptr<const PermissionChecker> checker);
// Cancels every request the page still holds (a new page in the main window).
void cancel_http_requests();
// Finds a program named by the page (an editor) on the search path.
using ProgramResolver = std::function<std::optional<std::filesystem::path>(std::string_view name)>;
void install_opener_plugin(Bridge& bridge, std::shared_ptr<const PermissionChecker> checker,
                           ProgramResolver resolve);
// The page script that sends clicked outside links to the opener.
void add_opener_page_script(WebKitWebView* view);
// Keeps `view` on the app's scheme; links the user follows off it open with
// the desktop's handler.
void keep_view_on_app_scheme(WebKitWebView* view);
void install_image_plugin(Bridge& bridge);
void install_menu_plugin(Bridge& bridge);
void install_tray_plugin(Bridge& bridge);
void install_notification_plugin(Bridge& bridge);
struct UpdaterConfig;
void install_updater_plugin(Bridge& bridge, UpdaterConfig config);
// "plugin:secrets|protect" and "unprotect": the page's stored tokens.
void install_secrets_plugin(Bridge& bridge, platform::TokenProtector& protector);

// Asked by "plugin:process|restart": once the event loop has ended and the
// exit hooks ran, the program starts its installed executable again.
void request_restart();
bool restart_requested();

// The gate: refuses what the grants do not allow for the calling window.
Bridge::PluginGate permission_gate(std::shared_ptr<const PermissionChecker> checker);

// Argument readers with the usual failure texts. The arguments are the
// page's: read in place, never copied whole.
std::expected<std::string, std::string> string_arg(const Call& call, const char* key);
std::expected<const nlohmann::json*, std::string> object_args(const Call& call);
// The member `key` of an arguments object, or null when it is absent.
const nlohmann::json& member(const nlohmann::json& args, const char* key);
// Runs a plug-in's work on its arguments: an option of the wrong JSON type
// fails the call instead of ending the program.
template <class F>
std::expected<nlohmann::json, std::string> guard_args(const Call& call, F&& work) {
  try {
    return work();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(invalid_args_text(call.name, error.what()));
  }
}
// Bytes the page sends as base64 under `key`; text that is not strict base64
// is refused rather than turned into guessed bytes.
std::expected<std::string, std::string> bytes_arg(const Call& call, const char* key);

// Opened files and other native objects the page holds by id.
class Resources {
 public:
  struct Resource {
    virtual ~Resource() = default;
  };
  uint32_t add(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> get(uint32_t id) const;
  bool close(uint32_t id);
};
Resources& resources();

}  // namespace quenfold::shell
