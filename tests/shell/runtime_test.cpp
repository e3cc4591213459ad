#include "src/shell/runtime.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace quenfold::shell {
namespace {

// Work handed to the blocking pool owns what it captured until it has run.
TEST(Runtime, BlockingWorkKeepsItsCaptures) {
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 200; ++i) {
    auto promise = std::make_shared<std::promise<std::string>>();
    answers.push_back(promise->get_future());
    std::string text(100, static_cast<char>('a' + i % 26));
    Runtime::get().spawn([](std::string text, auto promise) -> asio::awaitable<void> {
      auto job = Runtime::run_blocking([text] { return text + "!"; });
      std::string got = co_await std::move(job);
      promise->set_value(got);
    }(text, promise));
  }
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(answers[i].get(), std::string(100, static_cast<char>('a' + i % 26)) + "!");
  }
}

}  // namespace
}  // namespace quenfold::shell
