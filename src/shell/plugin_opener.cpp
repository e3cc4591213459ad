#include <fmt/core.h>
#include <gio/gio.h>

#include <boost/asio/post.hpp>
#include <filesystem>
#include <thread>

#include "context/app_config.h"
#include "shell/opener_page_js.h"
#include "src/common/url.h"
#include "src/platform/os_error.h"
#include "src/platform/process.h"
#include "src/shell/plugins.h"
#include "src/shell/runtime.h"

// "plugin:opener|...": addresses and files opened with the desktop's default
// handler through GIO (no shell anywhere), a named editor started from an
// argument vector, and files shown in the file manager.
namespace quenfold::shell {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Done = std::expected<void, std::string>;

constexpr int kFileManagerTimeoutMs = 5000;

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

Done launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
    return std::unexpected(take_error(error));
  return {};
}

std::string file_uri(const std::string& path) {
  g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  return uri ? uri : "";
}

// freedesktop FileManager1.ShowItems selects the file in its folder; without
// a file manager on the bus, the folder itself is opened.
Done reveal(const std::string& path) {
  std::string uri = file_uri(path);
  GError* error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus) {
    const char* uris[] = {uri.c_str(), nullptr};
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, &error);
    if (reply) return {};
  }
  if (error) g_error_free(error);
  return launch_default(file_uri(fs::path(path).parent_path().string()));
}

// The editor keeps running on its own; we only reap it.
Done run_program(const fs::path& program, const std::string& argument) {
  platform::SpawnOptions options;
  options.program = program;
  options.args = {argument};
  options.stdout_mode = platform::Stdio::kNull;
  options.stderr_mode = platform::Stdio::kNull;
  options.isolation = platform::Isolation::kSession;
  auto child = platform::spawn(options);
  if (!child) return std::unexpected(child.error().text());
  std::thread([child = std::move(*child)]() mutable { (void)child.wait(); }).detach();
  return {};
}

class OpenerPlugin {
 public:
  OpenerPlugin(std::shared_ptr<const PermissionChecker> checker, ProgramResolver resolve)
      : checker_(std::move(checker)), resolve_(std::move(resolve)) {}

  void handle(const std::string& command, Call call) {
    auto scope = checker_->authorize(call.name, call.window);
    if (!scope) return call.resolver.reject(scope.error());
    auto work = plan(command, call, *scope);
    if (!work) return call.resolver.reject(work.error());
    // Launching may wait on the bus or the disk: never on the window's thread.
    boost::asio::post(Runtime::get().blocking_pool(),
                      [work = std::move(*work), resolver = call.resolver] {
                        auto done = work();
                        if (done)
                          resolver.resolve(nullptr);
                        else
                          resolver.reject(done.error());
                      });
  }

 private:
  // What to run for the call once its target and application are allowed.
  std::expected<std::function<Done()>, std::string> plan(const std::string& command,
                                                         const Call& call, const CallScope& scope) {
    const json& args = *QUENFOLD_TRY(object_args(call));
    const bool is_url = command == "open_url";
    if (!is_url && command != "open_path" && command != "reveal_item_in_dir")
      return std::unexpected(fmt::format("Command {} not allowed by ACL", call.name));
    std::string target = QUENFOLD_TRY(string_arg(call, is_url ? "url" : "path"));
    const json& app_arg = member(args, "app");
    std::optional<std::string> app;
    if (app_arg.is_string())
      app = app_arg.get<std::string>();
    else if (!app_arg.is_null() && app_arg != true)
      return std::unexpected("invalid args `app`: expected a string, true or null");
    const std::string refusal =
        fmt::format("Not allowed to open {} {}", is_url ? "url" : "path", target);
    // No "app", null or true means the handler the desktop registered for the
    // scheme, which an entry without "app" or with "app": true allows; a named
    // program only where an entry names it.
    bool allowed = false;
    for (const auto& entry : scope.matching_entries(target)) {
      const json& rule = member(entry, "app");
      allowed |= app ? rule == *app : rule.is_null() || rule == true;
    }
    if (!allowed) return std::unexpected(app ? fmt::format("{} with {}", refusal, *app) : refusal);
    if (command == "reveal_item_in_dir") {
      std::string path = QUENFOLD_TRY(resolve_existing(target));
      return [path] { return reveal(path); };
    }
    std::string argument;
    if (is_url) {
      // What runs is the parsed address, never the page's raw text.
      auto url = common::parse_url(target);
      if (!url) return std::unexpected(refusal);
      argument = url->href();
    } else {
      argument = QUENFOLD_TRY(resolve_existing(target));
    }
    if (app) {
      auto program = resolve_(*app);
      if (!program) return std::unexpected(fmt::format("program not found: {}", *app));
      return [program = *program, argument] { return run_program(program, argument); };
    }
    return [uri = is_url ? argument : file_uri(argument)] { return launch_default(uri); };
  }

  std::shared_ptr<const PermissionChecker> checker_;
  ProgramResolver resolve_;
};

}  // namespace

void install_opener_plugin(Bridge& bridge, std::shared_ptr<const PermissionChecker> checker,
                           ProgramResolver resolve) {
  auto plugin = std::make_shared<OpenerPlugin>(std::move(checker), std::move(resolve));
  bridge.add_plugin("opener", [plugin](const std::string& command, Call call) {
    plugin->handle(command, std::move(call));
  });
}

namespace {

// The main view stays on the app's own pages. A link the user follows to the
// web, mail or a phone goes to the desktop's handler; every other way off
// the scheme (a script, a frame, a redirect) goes nowhere.
gboolean keep_on_app_scheme(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      address.starts_with(std::string(context::kAssetOrigin) + "/"))
    return FALSE;
  webkit_policy_decision_ignore(decision);
  auto url = common::parse_url(address);
  const bool outside = url && (url->scheme == "http" || url->scheme == "https" ||
                               url->scheme == "mailto" || url->scheme == "tel");
  // New windows are the page script's to send out; this is a link followed
  // in place.
  if (outside && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      webkit_navigation_action_is_user_gesture(action) &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    boost::asio::post(Runtime::get().blocking_pool(),
                      [href = url->href()] { (void)launch_default(href); });
  }
  return TRUE;
}

}  // namespace

void keep_view_on_app_scheme(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(&keep_on_app_scheme), nullptr);
}

void add_opener_page_script(WebKitWebView* view) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* script = webkit_user_script_new(
      std::string(kOpenerPageScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace quenfold::shell
