#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

namespace quenfold::shell {

namespace asio = boost::asio;

// The asynchronous run time of the core: an io_context on a few threads for
// command tasks and connections, and a pool for blocking work (tool runs).
class Runtime {
 public:
  static Runtime& get();

  asio::io_context& io() { return io_; }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Starts a task on the run time; nobody waits for it.
  void spawn(asio::awaitable<void> task) { asio::co_spawn(io_, std::move(task), asio::detached); }

  // Runs `work` on the blocking pool and resumes the caller with its result.
  // GCC 12 destroys temporaries of a co_await expression too early, so
  // callers bind the awaitable to a name first:
  //   auto job = Runtime::run_blocking(std::move(work)); co_await std::move(job);
  template <class F>
  static asio::awaitable<std::invoke_result_t<F>> run_blocking(F work) {
    auto job =
        asio::co_spawn(get().blocking_.get_executor(), call(std::move(work)), asio::use_awaitable);
    co_return co_await std::move(job);
  }

  ~Runtime();

 private:
  // A coroutine keeps its parameters in its frame; a lambda coroutine's
  // captures would die with the lambda before the coroutine runs.
  template <class F>
  static asio::awaitable<std::invoke_result_t<F>> call(F work) {
    co_return work();
  }

  Runtime();
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
};

// Runs `fn` on the GTK main thread: at once when called there, else soon.
void post_to_main(std::function<void()> fn);
// Runs `fn` on the GTK main thread in a later main-loop turn, even when
// called there.
void post_to_next_turn(std::function<void()> fn);

// Runs `fn` on the GTK main thread and resumes the calling task with its
// result (for tasks that touch windows).
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_on_main(F fn) {
  using R = std::invoke_result_t<F>;
  return asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
      [fn = std::move(fn)](auto handler) mutable {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        post_to_main([fn = std::move(fn), shared]() mutable {
          R result = fn();
          auto executor = asio::get_associated_executor(*shared);
          asio::post(executor, [shared, result = std::move(result)]() mutable {
            std::move (*shared)(std::move(result));
          });
        });
      },
      asio::use_awaitable);
}
bool on_main_thread();
// Called once by the thread that runs GTK.
void mark_main_thread();

}  // namespace quenfold::shell
