// The notification plug-in: desktop notices through libnotify. Commands that
// only mean something on phones answer empty lists or nothing.
#include <fmt/core.h>
#include <libnotify/notify.h>

#include <boost/asio/post.hpp>
#include <mutex>

#include "context/app_config.h"
#include "src/shell/plugins.h"
#include "src/shell/runtime.h"

namespace quenfold::shell {

namespace {

using nlohmann::json;

// Serialises the use of libnotify, including its first initialisation, because commands run on
// pool threads and may overlap.
std::mutex notify_mutex;

// Initialises libnotify on first use. The caller must hold notify_mutex, or two threads could both
// find it uninitialised. A failed start is not remembered, so the next command tries again.
bool ready() {
  if (notify_is_initted()) return true;
  return notify_init(std::string(context::kProductName).c_str());
}

// A notice server answers on the session bus.
bool server_answers() {
  std::lock_guard lock(notify_mutex);
  if (!ready()) return false;
  // The strings belong to us after the call. They start as null so that g_free does nothing for
  // those a failed call left unset.
  char *name = nullptr, *vendor = nullptr, *version = nullptr, *spec = nullptr;
  bool ok = notify_get_server_info(&name, &vendor, &version, &spec);
  g_free(name);
  g_free(vendor);
  g_free(version);
  g_free(spec);
  return ok;
}

// A missing key and a value that is not text both give an empty string. `options` must be an
// object, which show checks first.
std::string text_of(const json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::expected<json, std::string> show(const json& args) {
  // The fields may sit under "options" or directly in the arguments; the entries of a batch can
  // take either form.
  const json options = args.is_object() && args.contains("options") ? args["options"] : args;
  if (!options.is_object()) return std::unexpected("invalid args `options`: expected an object");
  const std::string title = text_of(options, "title"), body = text_of(options, "body");
  std::lock_guard lock(notify_mutex);
  if (!ready()) return std::unexpected("desktop notifications are not available");
  NotifyNotification* notice =
      notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
  GError* error = nullptr;
  bool ok = notify_notification_show(notice, &error);
  // This drops only our handle; a notice already shown stays with the server.
  g_object_unref(notice);
  if (!ok) {
    std::string why = error ? error->message : "no notification server answers";
    if (error) g_error_free(error);
    return std::unexpected(fmt::format("the notification could not be shown: {}", why));
  }
  return nullptr;
}

std::expected<json, std::string> run(const std::string& command, const Call& call) {
  const json args = call.args.value_or(json::object());
  // This command answers a boolean, while the three below answer the same check as "granted" or
  // "denied".
  if (command == "is_permission_granted") return server_answers();
  if (command == "request_permission" || command == "permission_state" ||
      command == "check_permissions")
    return server_answers() ? "granted" : "denied";
  if (command == "notify" || command == "show") return show(args);
  if (command == "batch") {
    // A batch stops at the first failure and answers its error. If the second of three fails, the
    // first has been shown and the third is not tried.
    for (const auto& one : args.value("notifications", json::array())) {
      if (auto shown = show(one); !shown) return shown;
    }
    return nullptr;
  }
  if (command == "get_active" || command == "get_pending" || command == "list_channels")
    return json::array();
  if (command == "cancel" || command == "create_channel" || command == "delete_channel" ||
      command == "register_action_types" || command == "remove_active" ||
      command == "register_listener" || command == "remove_listener")
    return nullptr;
  return std::unexpected(fmt::format("Command {} not allowed by ACL", call.name));
}

}  // namespace

void install_notification_plugin(Bridge& bridge) {
  bridge.add_plugin("notification", [](const std::string& command, Call call) {
    // libnotify waits on D-Bus: never on the window's thread.
    boost::asio::post(Runtime::get().blocking_pool(), [command, call = std::move(call)] {
      // The call was moved into the task because the handler returns before this runs; the
      // resolver is therefore used from a pool thread.
      auto result = run(command, call);
      if (result)
        call.resolver.resolve(*result);
      else
        call.resolver.reject(result.error());
    });
  });
}

}  // namespace quenfold::shell
