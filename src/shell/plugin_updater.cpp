// The updater plug-in: check, download, install and both at once.
#include <fmt/core.h>

#include <boost/asio/post.hpp>
#include <mutex>

#include "src/platform/os_error.h"
#include "src/shell/plugins.h"
#include "src/shell/runtime.h"
#include "src/shell/updater.h"

namespace quenfold::shell {

namespace {

using nlohmann::json;

// The offer of the last check and a downloaded, verified package. The page
// names neither: the core installs only what it fetched and checked itself.
struct UpdaterState {
  explicit UpdaterState(UpdaterConfig c) : config(std::move(c)) {}
  // Constant after construction, so jobs read it without the mutex.
  const UpdaterConfig config;
  // Guards offer and package. It is held just to copy or swap them, never during a check, download
  // or install.
  std::mutex mutex;
  std::optional<UpdateOffer> offer;
  std::optional<std::string> package;
};

// Needs an object like {"__channel__": 5}, with an unsigned number, and a bridge that can open
// channels; otherwise the call fails.
std::expected<Channel, std::string> event_channel(const Call& call) {
  const json handler =
      call.args && call.args->is_object() ? call.args->value("onEvent", json()) : json();
  if (!handler.is_object() || !handler.contains("__channel__") ||
      !handler["__channel__"].is_number_unsigned() || !call.open_channel)
    return std::unexpected("invalid args `onEvent`: expected a channel");
  return call.open_channel(handler["__channel__"].get<uint64_t>());
}

// Reuses the offer of the last check, so a download need not ask again. Without one it checks now,
// with the mutex released; if two calls do so at once, the later result is the one kept.
std::expected<UpdateOffer, std::string> current_offer(UpdaterState& state) {
  {
    std::lock_guard lock(state.mutex);
    if (state.offer) return *state.offer;
  }
  std::optional<UpdateOffer> found = QUENFOLD_TRY(check_for_update(state.config));
  if (!found) return std::unexpected("there is no update to install");
  std::lock_guard lock(state.mutex);
  state.offer = *found;
  return *found;
}

std::expected<json, std::string> run(UpdaterState& state, const std::string& command,
                                     const Call& call) {
  if (command == "check") {
    std::optional<UpdateOffer> found = QUENFOLD_TRY(check_for_update(state.config));
    std::lock_guard lock(state.mutex);
    state.offer = found;
    // The package belonged to the earlier offer, so a new check discards it even when it finds the
    // same update or none.
    state.package.reset();
    return found ? found->to_json() : json(nullptr);
  }
  if (command == "install") {
    // The package is moved out under the lock, so two install calls cannot both get it. A
    // moved-from optional still counts as filled, hence the reset. If installing fails, the
    // package must be downloaded again.
    std::optional<std::string> package;
    {
      std::lock_guard lock(state.mutex);
      package = std::move(state.package);
      state.package.reset();
    }
    if (!package) return std::unexpected("no verified update has been downloaded");
    QUENFOLD_TRY(install_update(state.config.target, *package));
    return nullptr;
  }
  // "download" and "download_and_install"
  Channel channel = QUENFOLD_TRY(event_channel(call));
  // Reached only with a working channel, so a bad "onEvent" costs no network traffic.
  UpdateOffer offer = QUENFOLD_TRY(current_offer(state));
  std::string bytes = QUENFOLD_TRY(download_update(
      state.config, offer, [&channel](json event) { channel.send(std::move(event)); }));
  if (command == "download") {
    std::lock_guard lock(state.mutex);
    state.package = std::move(bytes);
    return nullptr;
  }
  // The combined command installs straight from its own bytes and leaves any package kept by
  // "download" in place.
  QUENFOLD_TRY(install_update(state.config.target, bytes));
  return nullptr;
}

}  // namespace

void install_updater_plugin(Bridge& bridge, UpdaterConfig config) {
  // Shared by the handler and each posted job, so the state stays alive until the last job has
  // finished.
  auto state = std::make_shared<UpdaterState>(std::move(config));
  bridge.add_plugin("updater", [state](const std::string& command, Call call) {
    if (command != "check" && command != "download" && command != "install" &&
        command != "download_and_install")
      return call.resolver.reject(fmt::format("Command {} not allowed by ACL", call.name));
    // Network and disk work never blocks the window.
    boost::asio::post(Runtime::get().blocking_pool(), [state, command, call = std::move(call)] {
      auto result = run(*state, command, call);
      call.resolver.settle(result);
    });
  });
}

}  // namespace quenfold::shell
