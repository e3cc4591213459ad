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
// Removes what interrupted whole-file writes left in `folder`
// ("<name>.json.XXXXXX"); only while no other copy of the app runs.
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

// Argument readers with the usual failure texts.
std::expected<std::string, std::string> string_arg(const Call& call, const char* key);
std::expected<nlohmann::json, std::string> object_args(const Call& call);

// Bytes travel to and from the page as base64.
std::string to_base64(std::string_view bytes);
std::string from_base64(const std::string& text);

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
