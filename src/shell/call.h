#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "src/shell/channel.h"

namespace quenfold::shell {

// The one answer of a call. Copies share the call's state; whichever copy
// answers first wins and later answers are dropped. Any thread.
class Resolver {
 public:
  // `deliver(ok, text)`: text is the value's JSON when ok, else the error text.
  using Deliver = std::function<void(bool ok, std::string text)>;
  // Takes an answer's value itself rather than its JSON, so long strings in
  // it can travel apart (the bridge's page side).
  using DeliverValue = std::function<void(nlohmann::json value)>;

  Resolver() : Resolver([](bool, std::string) {}) {}
  explicit Resolver(Deliver deliver, DeliverValue deliver_value = {})
      : state_(std::make_shared<State>(std::move(deliver), std::move(deliver_value))) {}

  void resolve(nlohmann::json value) const {
    if (state_->done.exchange(true)) return;
    if (state_->deliver_value) {
      state_->deliver_value(std::move(value));
    } else {
      state_->deliver(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
  }
  void reject(std::string error) const { answer(false, std::move(error)); }
  // The value, or the error text, of a body's result.
  void settle(const std::expected<nlohmann::json, std::string>& result) const {
    if (result) {
      resolve(*result);
    } else {
      reject(result.error());
    }
  }
  bool answered() const { return state_->done.load(); }

 private:
  struct State {
    State(Deliver d, DeliverValue v) : deliver(std::move(d)), deliver_value(std::move(v)) {}
    std::atomic<bool> done{false};
    Deliver deliver;
    DeliverValue deliver_value;
  };
  void answer(bool ok, std::string text) const {
    if (!state_->done.exchange(true)) state_->deliver(ok, std::move(text));
  }
  std::shared_ptr<State> state_;
};

// One call of the page, as the bridge hands it on.
struct Call {
  std::string name;
  // The arguments object; nothing when the page sent raw bytes instead.
  std::optional<nlohmann::json> args;
  std::string window;  // label of the calling window
  // Makes the channel behind a page's `{"__channel__": id}`.
  std::function<Channel(uint64_t id)> open_channel;
  Resolver resolver;
};

// The refusal of a call whose arguments a plug-in could not read.
inline std::string invalid_args_text(const std::string& name, std::string_view why) {
  return "invalid args for command `" + name + "`: " + std::string(why);
}

}  // namespace quenfold::shell
