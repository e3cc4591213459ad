#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "src/shell/bridge.h"
#include "src/shell/channel.h"

namespace quenfold::shell {

// Application events: the page listens with a channel, and both the page and
// the core emit. Only the main window's page has listeners. Main thread only.
class EventHub {
 public:
  // Registers "plugin:event|listen", "unlisten", "emit" and "emit_to".
  void install(Bridge& bridge);

  // Emits to every listener of `event`; from any thread.
  void emit(const std::string& event, const nlohmann::json& payload);
  // A new page: its old listeners are gone.
  void reset();

  uint32_t listen(const std::string& event, Channel channel);
  void unlisten(const std::string& event, uint32_t id);

 private:
  void emit_here(const std::string& event, const nlohmann::json& payload);
  void handle(const std::string& command, Call call);

  struct Listener {
    uint32_t id;
    Channel channel;
  };
  std::map<std::string, std::vector<Listener>> listeners_;
  uint32_t next_id_ = 1;
};

// The process's event hub, shared by the bridge and the native emitters.
EventHub& events();

}  // namespace quenfold::shell
