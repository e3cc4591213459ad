/*
 * Picks links of the app's own schemes out of command-line arguments and makes the app their
 * handler on the desktop. take_arguments keeps the latest links in `current_` and emits an event;
 * a page that was not listening then can ask for the same list with get_current. register_handler
 * writes the desktop entry first and then claims the schemes, since GIO needs the file to load the
 * app's entry.
 */
#include "src/shell/plugin_deep_link.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "context/app_config.h"
#include "src/shell/plugin_event.h"

namespace quenfold::shell {

namespace {

namespace fs = std::filesystem;

// Both the file name under "applications" and the id GIO reports for it, so is_registered works
// only while the two stay the same text.
constexpr const char* kDesktopId = "desktop.quenfold.desktop";

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A value of the desktop entry's Exec key, quoted as that format wants.
std::string exec_quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    out += c;
  }
  return out + "\"";
}

std::string desktop_entry(const std::vector<std::string>& schemes) {
  std::error_code error;
  // The entry holds the running binary's own path, so a binary that has moved yields a different
  // text and register_handler rewrites the file.
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  std::ostringstream entry;
  entry << "[Desktop Entry]\nType=Application\nName=" << context::kProductName
        << "\nComment=" << context::kDescription << "\nExec=" << exec_quoted(self.string())
        << " %u\nTerminal=false\nCategories=Office;\nMimeType=";
  for (const auto& s : schemes) entry << "x-scheme-handler/" << s << ';';
  entry << '\n';
  return entry.str();
}

}  // namespace

std::vector<std::string> DeepLinks::scheme_addresses(const std::vector<std::string>& args) const {
  std::vector<std::string> out;
  for (const auto& arg : args) {
    auto colon = arg.find(':');
    if (colon == std::string::npos) continue;
    // Only the scheme is lowered, for the comparison, so `schemes_` must hold lower-case names;
    // the address is passed on as written.
    std::string scheme = lower(arg.substr(0, colon));
    if (std::find(schemes_.begin(), schemes_.end(), scheme) != schemes_.end()) out.push_back(arg);
  }
  return out;
}

void DeepLinks::take_arguments(const std::vector<std::string>& args) {
  auto addresses = scheme_addresses(args);
  // Arguments without a link leave the earlier `current_` in place and emit nothing.
  if (addresses.empty()) return;
  current_ = addresses;
  events().emit("deep-link://new-url", addresses);
}

void DeepLinks::register_handler() const {
  fs::path folder = fs::path(g_get_user_data_dir()) / "applications";
  fs::path file = folder / kDesktopId;
  std::string wanted = desktop_entry(schemes_);
  std::ifstream in(file);
  std::string have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A missing file reads as empty text, so it differs and is written too.
  if (have != wanted) {
    std::error_code error;
    fs::create_directories(folder, error);
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // GIO loads it below.
    std::ofstream(file, std::ios::trunc) << wanted;
  }
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (!info) return;
  for (const auto& scheme : schemes_) {
    if (is_registered(scheme)) continue;
    std::string type = "x-scheme-handler/" + scheme;
    g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), nullptr);
  }
  g_object_unref(info);
}

bool DeepLinks::is_registered(const std::string& scheme) const {
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme.c_str());
  if (!handler) return false;
  // The id string belongs to `handler`, so it is compared before the reference is dropped.
  bool ours = g_strcmp0(g_app_info_get_id(handler), kDesktopId) == 0;
  g_object_unref(handler);
  return ours;
}

void DeepLinks::install(Bridge& bridge) {
  // The callback keeps `this`, so the object must stay alive and in place for as long as the
  // bridge may call it.
  bridge.add_plugin("deep-link", [this](const std::string& command, Call call) {
    if (command == "get_current") {
      call.resolver.resolve(current_.empty() ? nlohmann::json(nullptr) : nlohmann::json(current_));
    } else if (command == "is_registered") {
      const auto& args = call.args.value_or(nlohmann::json::object());
      auto protocol = args.value("protocol", std::string());
      call.resolver.resolve(is_registered(lower(protocol)));
    } else {
      call.resolver.reject("Command " + call.name + " not allowed by ACL");
    }
  });
}

}  // namespace quenfold::shell
