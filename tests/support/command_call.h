#pragma once

// Calling the command table as the bridge does.

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "src/main/command_table.h"
#include "src/shell/channel.h"
#include "support/test_limits.h"

namespace quenfold::testing {

struct Answer {
  bool ok = false;
  std::string text;  // the value's JSON when ok, else the error text
  nlohmann::json value() const { return nlohmann::json::parse(text); }
};

// Calls `name` through the command table and waits for its one answer.
// Channels the arguments name all deliver to `sink`.
inline Answer call_command(const std::string& name, nlohmann::json args,
                           std::shared_ptr<shell::ChannelSink> sink = nullptr,
                           std::chrono::milliseconds limit = test_limit(std::chrono::seconds(60))) {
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
