#pragma once

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/shell/channel.h"
#include "support/test_limits.h"

namespace quenfold::testing {

// Keeps what terminals send, per channel, and lets a test wait for it.
class RecordingSink : public quenfold::shell::ChannelSink {
 public:
  // Takes each message as a page handler that returns nothing does: seen at
  // once.
  void deliver(uint64_t channel_id, nlohmann::json message, quenfold::shell::Seen seen) override {
    {
      std::lock_guard lock(mutex_);
      messages_[channel_id].push_back(std::move(message));
      ++version_;
      changed_.notify_all();
    }
    if (seen) seen();
  }

  std::vector<nlohmann::json> messages(uint64_t id) {
    std::lock_guard lock(mutex_);
    return messages_[id];
  }

  // The decoded bytes of every output message so far.
  std::string output(uint64_t id) {
    std::string bytes;
    for (const auto& message : messages(id)) {
      if (!message.is_string() || message == "__EXIT__") continue;
      gsize size = 0;
      guchar* data = g_base64_decode(message.get<std::string>().c_str(), &size);
      bytes.append(reinterpret_cast<const char*>(data), size);
      g_free(data);
    }
    return bytes;
  }

  size_t exits(uint64_t id) {
    size_t count = 0;
    for (const auto& message : messages(id)) count += message == "__EXIT__";
    return count;
  }

  // Waits until `done` holds, checking it after each message.
  bool wait(const std::function<bool()>& done,
            std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + test_limit(limit);
    std::unique_lock lock(mutex_);
    while (true) {
      uint64_t seen = version_;
      lock.unlock();
      bool ok = done();
      lock.lock();
      if (ok) return true;
      if (!changed_.wait_until(lock, deadline, [&] { return version_ != seen; })) {
        lock.unlock();
        return done();
      }
    }
  }
  bool wait_for_output(uint64_t id, const std::string& text) {
    return wait([&] { return output(id).find(text) != std::string::npos; });
  }
  bool wait_for_exit(uint64_t id) {
    return wait([&] { return exits(id) > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint64_t, std::vector<nlohmann::json>> messages_;
  uint64_t version_ = 0;
};

}  // namespace quenfold::testing
