#pragma once

// Calling the command table as the bridge does, with a channel sink that
// records what a command sends.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "src/main/command_table.h"
#include "src/shell/channel.h"

namespace quenfold::testing {

// Keeps every message in arrival order and lets a test wait for some.
class RecordingSink : public shell::ChannelSink {
 public:
  void deliver(uint64_t, nlohmann::json message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
    changed_.notify_all();
  }

  // Waits until `done` holds for the messages so far; false at the limit.
  bool wait_until(const std::function<bool(const std::vector<nlohmann::json>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(messages_); });
  }

  std::vector<nlohmann::json> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> messages_;
};

struct Answer {
  bool ok = false;
  std::string text;  // the value's JSON when ok, else the error text
  nlohmann::json value() const { return nlohmann::json::parse(text); }
};

// Calls `name` through the command table and waits for its one answer.
// Channels the arguments name all deliver to `sink`.
inline Answer call_command(const std::string& name, nlohmann::json args,
                           std::shared_ptr<RecordingSink> sink = nullptr,
                           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  shell::Call call;
  call.name = name;
  call.args = std::move(args);
  call.window = "main";
  call.open_channel = [sink](uint64_t id) { return shell::Channel(id, sink); };
  call.resolver = shell::Resolver([promise](bool ok, std::string text) {
    promise->set_value({ok, std::move(text)});
  });
  if (!app::invoke_handler(std::move(call))) return {false, "not a command"};
  if (future.wait_for(limit) != std::future_status::ready) return {false, "no answer"};
  return future.get();
}

}  // namespace quenfold::testing
