/*
 * Keeps a map from event name to listeners and sends each emitted payload down their channels.
 * Page commands enter through handle, which checks the arguments and the event name before listen,
 * unlisten or emit_here touches the map. Native code calls emit instead, which posts to the main
 * thread, so the map is used there without a lock.
 */
#include "src/shell/plugin_event.h"

#include <fmt/core.h>

#include "src/common/json_decode.h"
#include "src/shell/runtime.h"

namespace quenfold::shell {

namespace {

// An event name: letters, digits, "-", "/", ":" and "_", as the page may use.
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  // Taken as unsigned char because std::isalnum is undefined for negative values, which non-ASCII
  // bytes become where char is signed.
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

// Whether an emit_to target names the main window.
bool targets_main(const nlohmann::json& target) {
  if (target.is_string()) return target == "main";
  if (target.is_object()) {
    auto kind = target.value("kind", "");
    // "Any" matches whatever the label says; for other kinds the label alone decides.
    if (kind == "Any") return true;
    return target.value("label", "") == "main";
  }
  return false;
}

}  // namespace

EventHub& events() {
  // Lives as long as the process: threads still running at exit may use it.
  static auto* hub = new EventHub;
  return *hub;
}

void EventHub::install(Bridge& bridge) {
  // The handler captures this, so the hub must outlive the bridge's use of it.
  bridge.add_plugin(
      "event", [this](const std::string& command, Call call) { handle(command, std::move(call)); });
}

uint32_t EventHub::listen(const std::string& event, Channel channel) {
  uint32_t id = next_id_++;
  listeners_[event].push_back({id, std::move(channel)});
  return id;
}

void EventHub::unlisten(const std::string& event, uint32_t id) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  std::erase_if(it->second, [id](const Listener& l) { return l.id == id; });
  if (it->second.empty()) listeners_.erase(it);
}

// next_id_ is not restarted, so a late unlisten carrying an old page's id does not hit a new
// page's listener.
void EventHub::reset() { listeners_.clear(); }

void EventHub::emit(const std::string& event, const nlohmann::json& payload) {
  // Captures copies, since the caller's references may be gone when the main thread runs this.
  post_to_main([this, event, payload] { emit_here(event, payload); });
}

void EventHub::emit_here(const std::string& event, const nlohmann::json& payload) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  for (const auto& listener : it->second) {
    // Listeners of one event get separate messages: ids 1 and 2 on the same name each receive the
    // payload with their own id.
    listener.channel.send({{"event", event}, {"id", listener.id}, {"payload", payload}});
  }
}

void EventHub::handle(const std::string& command, Call call) {
  const auto& resolver = call.resolver;
  if (!call.args || !call.args->is_object()) {
    resolver.reject(fmt::format("invalid args for command `{}`: expected an object", call.name));
    return;
  }
  const auto& args = *call.args;
  auto event = args.contains("event") ? common::decode_string(args["event"])
                                      : std::unexpected(std::string("missing field `event`"));
  if (!event) {
    resolver.reject(
        fmt::format("invalid args `event` for command `{}`: {}", command, event.error()));
    return;
  }
  if (!valid_event_name(*event)) {
    resolver.reject("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return;
  }
  const nlohmann::json payload = args.value("payload", nlohmann::json());
  if (command == "listen") {
    const auto handler = args.value("handler", nlohmann::json());
    // Only an unsigned number passes, so -1 or 1.5 is rejected before the conversion to uint64_t.
    if (!handler.is_object() || !handler.contains("__channel__") ||
        !handler["__channel__"].is_number_unsigned()) {
      resolver.reject("invalid args `handler` for command `listen`: expected a channel");
      return;
    }
    resolver.resolve(listen(*event, call.open_channel(handler["__channel__"].get<uint64_t>())));
  } else if (command == "unlisten") {
    auto id = common::decode_u32(args.value("eventId", nlohmann::json()));
    if (!id) {
      resolver.reject(fmt::format("invalid args `eventId` for command `unlisten`: {}", id.error()));
      return;
    }
    // An unknown event or id changes nothing and still resolves with null.
    unlisten(*event, *id);
    resolver.resolve(nullptr);
  } else if (command == "emit") {
    // Sends directly rather than posting, so the sends come before the resolve.
    emit_here(*event, payload);
    resolver.resolve(nullptr);
  } else if (command == "emit_to") {
    // Another target is not an error: nothing is sent and the call still resolves.
    if (targets_main(args.value("target", nlohmann::json()))) emit_here(*event, payload);
    resolver.resolve(nullptr);
  } else {
    resolver.reject(fmt::format("Command {} not allowed by ACL", call.name));
  }
}

}  // namespace quenfold::shell
