#include "src/shell/runtime.h"

#include <glib.h>

#include <atomic>

namespace quenfold::shell {

namespace {
constexpr int kTaskThreads = 2;
constexpr int kBlockingThreads = 4;
}  // namespace

Runtime& Runtime::get() {
  // Lives as long as the process: threads still running at exit may use it.
  static auto* runtime = new Runtime;
  return *runtime;
}

Runtime::Runtime() : guard_(asio::make_work_guard(io_)), blocking_(kBlockingThreads) {
  for (int i = 0; i < kTaskThreads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  guard_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
  blocking_.stop();
  blocking_.join();
}

namespace {
// The thread that runs GTK; set when the shell starts.
std::atomic<std::thread::id> main_thread_id{};
}  // namespace

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  post_to_next_turn(std::move(fn));
}

void post_to_next_turn(std::function<void()> fn) {
  // An idle source always dispatches on the thread that iterates the default
  // context; g_main_context_invoke could run `fn` here instead.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace quenfold::shell
