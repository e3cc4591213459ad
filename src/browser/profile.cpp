/*
 * Finds an installed browser, prepares a private profile folder for a site and starts the browser
 * on it. The site id is checked before it becomes part of a path. spawn_browser then secures the
 * folder, edits the Preferences and starts the process, in that order. Securing the folder can
 * stop the start with an error, whereas the Preferences edit is best effort and gives up silently.
 * parse_devtools_active_port reads what the started browser writes back into the same folder.
 */
#include "src/browser/profile.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "context/settings.h"
#include "src/browser/text_lines.h"
#include "src/common/json_decode.h"
#include "src/platform/folders.h"
#include "src/platform/io.h"
#include "src/platform/os_error.h"

namespace quenfold::browser {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Chromium's own JSON reader stops at 200 levels, so its Preferences file
// never nests deeper.
constexpr size_t kPreferencesDepth = 200;

// The order decides: the first row the probe accepts wins, so a Chrome under /opt comes before its
// /usr/bin names and before the other browsers.
constexpr BrowserCandidate kCandidates[] = {
    {"Google Chrome", "/opt/google/chrome/chrome"},
    {"Google Chrome", "/usr/bin/google-chrome-stable"},
    {"Google Chrome", "/usr/bin/google-chrome"},
    {"Microsoft Edge", "/opt/microsoft/msedge/msedge"},
    {"Microsoft Edge", "/usr/bin/microsoft-edge-stable"},
    {"Microsoft Edge", "/usr/bin/microsoft-edge"},
    {"Brave", "/opt/brave.com/brave/brave"},
    {"Brave", "/usr/bin/brave-browser"},
    {"Chromium", "/usr/bin/chromium"},
    {"Chromium", "/usr/bin/chromium-browser"},
};

constexpr std::string_view kDevToolsPrefix = "/devtools/browser/";

// Missing and failed are kept apart because disable_translation may create a missing file but must
// not replace one it couldn't read.
enum class ReadState { kRead, kMissing, kFailed };

ReadState read_file(const fs::path& path, std::string& out) {
  std::ifstream file(path, std::ios::binary);
  // Relies on errno still holding the reason from the failed open.
  if (!file) return errno == ENOENT ? ReadState::kMissing : ReadState::kFailed;
  std::ostringstream text;
  text << file.rdbuf();
  // An empty file sets the fail bit on `text`, not on `file`, so it counts as read with an empty
  // result. `out` is changed only on success.
  if (file.bad()) return ReadState::kFailed;
  out = std::move(text).str();
  return ReadState::kRead;
}

// Writes beside the target and renames over it, so the browser never sees a
// half-written file.
void replace_file(const fs::path& target, const std::string& text) {
  // The temporary file sits in the target's folder because rename is atomic only within one file
  // system. mkstemp fills in the X's in place and creates the file with mode 0600.
  std::string tmp = (target.parent_path() / ".Preferences.XXXXXX").string();
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return;
  bool ok = platform::write_all(fd, text).has_value();
  // close stands first so that it runs even after a failed write; its own error counts too, since
  // a delayed write error can surface there.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace

std::span<const BrowserCandidate> browser_candidates() { return kCandidates; }

bool names_regular_file(const fs::path& path) {
  std::error_code ec;
  // The error_code form gives false for a missing or unreachable path instead of throwing.
  return fs::is_regular_file(path, ec);
}

std::optional<FoundBrowser> find_browser(std::span<const BrowserCandidate> table,
                                         const FileProbe& probe, std::string_view named) {
  // An empty or relative `named` isn't absolute, so the search goes on with the table.
  if (fs::path path(named); path.is_absolute() && probe(path)) {
    return FoundBrowser{"Chromium", std::move(path)};
  }
  for (const auto& row : table) {
    if (probe(row.executable)) return FoundBrowser{std::string(row.name), row.executable};
  }
  return std::nullopt;
}

std::optional<FoundBrowser> find_browser() {
  return find_browser(browser_candidates(), names_regular_file,
                      context::setting_text("/review/browser"));
}

std::optional<std::string> browser_status() {
  if (auto found = find_browser()) return found->name;
  return std::nullopt;
}

std::string no_browser_error() { return "No Chrome, Edge or Brave on this computer."; }

// The id becomes a folder name, so allowing only letters and digits keeps out "/" and "..". The
// explicit ranges don't depend on the locale, as isalnum would.
bool is_site_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // The C1 controls U+0080..U+009F.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
    } else {
      // Other bytes from 0x80 up pass unchanged, which keeps multi-byte characters whole.
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// GLib falls back to ~/.local/share when XDG_DATA_HOME isn't set.
fs::path app_data_dir() { return fs::path(g_get_user_data_dir()) / "desktop.quenfold"; }

std::expected<fs::path, std::string> browser_profile_dir(const fs::path& app_data,
                                                         std::string_view site_id) {
  if (!is_site_id(site_id)) return std::unexpected("Not a site id: " + quoted(site_id));
  return app_data / "browser-profile-iterate" / std::string(site_id);
}

std::expected<fs::path, std::string> browser_profile_dir(std::string_view site_id) {
  return browser_profile_dir(app_data_dir(), site_id);
}

std::vector<fs::path> review_profiles(const fs::path& app_data) {
  std::vector<fs::path> found;
  std::error_code error;
  // A missing folder sets `error`, the loop is skipped and the list stays empty. An error further
  // on ends the walk with the folders found so far.
  fs::directory_iterator it(app_data / "browser-profile-iterate", error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    // is_directory follows links, so the second test is what leaves out a link to a folder
    // elsewhere.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::expected<void, std::string> make_private_profile(const fs::path& profile) {
  if (auto made = platform::make_private_folder(profile); !made) {
    return std::unexpected("Can't prepare the browser profile: " + made.error().text());
  }
  // Covers a port file left in an existing folder; without one the chmod just fails, which is
  // ignored.
  protect_port_file(profile);
  return {};
}

void protect_port_file(const fs::path& profile) {
  // Without the folder's protection the file still tells only its owner.
  ::chmod((profile / "DevToolsActivePort").c_str(), 0600);
}

// Changes one setting and keeps the rest of the document. Whenever the existing file can't be read
// or understood it returns without writing, so the user's settings aren't lost.
void disable_translation(const fs::path& profile) {
  fs::path file = profile / "Default" / "Preferences";
  std::string text;
  json doc = json::object();
  switch (read_file(file, text)) {
    case ReadState::kFailed:
      return;
    case ReadState::kMissing:
      break;
    case ReadState::kRead:
      // Text that is malformed, too deeply nested or not an object at the top leaves the file as
      // it is.
      if (auto parsed = common::parse_untrusted(text, kPreferencesDepth);
          parsed && parsed->is_object())
        doc = std::move(*parsed);
      else
        return;
      break;
  }
  // Indexing adds a null "translate" when there is none, so the else branch below handles both an
  // absent and a non-object value. From {"enabled": true, "x": 1} only "enabled" changes.
  auto& translate = doc["translate"];
  if (translate.is_object()) {
    auto enabled = translate.find("enabled");
    // Already switched off, so the file isn't rewritten.
    if (enabled != translate.end() && enabled->is_boolean() && !enabled->get<bool>()) return;
    translate["enabled"] = false;
  } else {
    translate = json{{"enabled", false}};
  }
  // A new profile has no "Default" folder yet, and the temporary file needs it.
  if (!platform::make_private_folder(file.parent_path())) return;
  replace_file(file, doc.dump());
}

std::expected<platform::Child, std::string> spawn_browser(const fs::path& executable,
                                                          const fs::path& profile,
                                                          const std::vector<std::string>& args,
                                                          const std::string& start_page) {
  // Both steps must come before the spawn: the folder has to be private before session data lands
  // in it, and a running browser would write its own copy of the Preferences over the edit.
  QUENFOLD_TRY(make_private_profile(profile));
  disable_translation(profile);

  platform::SpawnOptions options;
  options.program = executable;
  // find_browser_pids recognises a leftover browser by this exact "--user-data-dir=" argument, so
  // the two spellings must stay the same.
  options.args = {"--user-data-dir=" + profile.string(), "--no-first-run",
                  "--no-default-browser-check"};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.args.push_back(start_page);
  options.stdin_mode = platform::Stdio::kNull;
  options.stdout_mode = platform::Stdio::kNull;
  options.stderr_mode = platform::Stdio::kNull;
  options.isolation = platform::Isolation::kSession;
  auto child = platform::spawn(options);
  if (!child) return std::unexpected("Couldn't start the browser: " + child.error().text());
  return std::move(*child);
}

// The port is on the first line and the path on the second: "9222\n/devtools/browser/ab" gives
// port 9222 and that path. "9222" alone gives none, as does 70000, which exceeds uint16_t.
std::optional<DevToolsPort> parse_devtools_active_port(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() < 2) return std::nullopt;
  auto port = parse_unsigned<uint16_t>(trim_white_space(lines[0]));
  if (!port) return std::nullopt;
  std::string_view path = trim_white_space(lines[1]);
  if (!path.starts_with(kDevToolsPrefix)) return std::nullopt;
  return DevToolsPort{*port, std::string(path)};
}

}  // namespace quenfold::browser
