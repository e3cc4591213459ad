#pragma once

// The user's folders, all from GLib, which honours $HOME and the XDG
// variables (read once, on first use), so tests can move them.

#include <expected>
#include <filesystem>
#include <string>

#include "src/platform/os_error.h"

namespace quenfold::platform {

// The home folder, or the error "unknown path" when there is none.
std::expected<std::filesystem::path, std::string> home_folder();

// The app's data folder: $XDG_DATA_HOME/desktop.quenfold (by default
// ~/.local/share/desktop.quenfold). Not created here.
std::filesystem::path app_data_folder();

// The user's freedesktop Trash: $XDG_DATA_HOME/Trash. Not created here.
std::filesystem::path trash_folder();

// The user's configuration folder: $XDG_CONFIG_HOME (by default ~/.config).
std::filesystem::path config_folder();

// The app's state folder: $XDG_STATE_HOME/desktop.quenfold. Not created here.
std::filesystem::path state_folder();

// Creates `folder` with its missing parents (each 0700) and makes `folder`
// itself 0700 when it was more open: the app's folders hold the merchant's
// sessions. Refuses a folder that is a symbolic link (ENOTDIR) or not this
// user's (EPERM).
Result<void> make_private_folder(const std::filesystem::path& folder);

}  // namespace quenfold::platform
