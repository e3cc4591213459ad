#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "src/common/base64.h"

namespace quenfold::shell {

// How long the page worked on a message, when it says: the time its handler's
// promise took, less any time the page had nothing of that channel's to do.
using PageTime = std::optional<std::chrono::duration<double>>;

// Called once when the page has finished with a message (its handler ran, and
// the promise it returned settled), or when the message can no longer reach
// the page; with the page's time on it when the page gave one. May run on any
// thread; keep it short.
class Seen {
 public:
  Seen() = default;
  template <class F>
  requires std::invocable<F&> Seen(F f) : f_([f = std::move(f)](PageTime) mutable { f(); }) {}
  template <class F>
  requires(std::invocable<F&, PageTime> && !std::invocable<F&>) Seen(F f) : f_(std::move(f)) {}

  explicit operator bool() const { return static_cast<bool>(f_); }
  void operator()(PageTime took = std::nullopt) const { f_(took); }

 private:
  std::function<void(PageTime)> f_;
};

// Where a channel's messages go: the bridge's sink queues them for the page
// (in order, batched per main-loop turn); tests use a recording sink.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  // May be called from any thread; messages of one channel keep their order.
  virtual void deliver(uint64_t channel_id, nlohmann::json message, Seen seen) = 0;
  // A message already as its JSON text, made by the channel itself.
  virtual void deliver_json(uint64_t channel_id, std::string json, Seen seen) {
    deliver(channel_id, nlohmann::json::parse(json, nullptr, false), std::move(seen));
  }
  // A text message that needs no escaping in JSON (base64): the bridge's
  // sink hands a long one to the page as it is, beside the batch's JSON.
  virtual void deliver_plain(uint64_t channel_id, std::string text, Seen seen) {
    deliver_json(channel_id, '"' + text + '"', std::move(seen));
  }
};

// A stream back to the page that the page created for one command call
// (`{"__channel__": id}` in the arguments). Cheap to copy; any thread.
class Channel {
 public:
  Channel() = default;
  Channel(uint64_t id, std::shared_ptr<ChannelSink> sink) : id_(id), sink_(std::move(sink)) {}

  uint64_t id() const { return id_; }
  bool valid() const { return sink_ != nullptr; }
  void send(nlohmann::json message, Seen seen = {}) const {
    if (sink_) {
      sink_->deliver(id_, std::move(message), std::move(seen));
    } else if (seen) {
      seen();
    }
  }

  // Bytes as one base64 text message. Base64 never needs escaping, so no
  // escaping pass goes over a flood.
  void send_base64(std::string_view bytes, Seen seen = {}) const {
    if (sink_) {
      sink_->deliver_plain(id_, common::encode_base64(bytes), std::move(seen));
    } else if (seen) {
      seen();
    }
  }

 private:
  uint64_t id_ = 0;
  std::shared_ptr<ChannelSink> sink_;
};

}  // namespace quenfold::shell
