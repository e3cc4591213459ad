/*
 * Assembles the start-up context on a short-lived thread with a stack size of its own, and ends
 * the process if that can't be done. The store moves from the caller into a ThreadJob, then into
 * generate_context, and comes back inside the finished Context.
 */
#include "context/context.h"

#include <fmt/core.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "context/settings.h"

namespace quenfold::context {

namespace {

constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

struct ThreadJob {
  std::unique_ptr<const AssetStore> assets;
  // Starts as an error because a default result would hold an empty Context and pass for success.
  std::expected<Context, std::string> result = std::unexpected(std::string("not run"));
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  job->result = generate_context(std::move(job->assets));
  return nullptr;
}

[[noreturn]] void fatal(const std::string& message) {
  fmt::print(stderr, "{}\n", message);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

std::expected<Context, std::string> generate_context(std::unique_ptr<const AssetStore> assets) {
  if (!assets) return std::unexpected(std::string("no asset store"));
  if (!settings().is_object()) return std::unexpected(std::string("settings are not an object"));
  auto grants = builtin_grants();
  if (!grants) return std::unexpected("bad permission grants: " + grants.error());
  Context context;
  context.main_window = kMainWindow;
  context.grants = std::move(*grants);
  context.assets = std::move(assets);
  return context;
}

Context build_context_on_thread(std::unique_ptr<const AssetStore> assets) {
  ThreadJob job{std::move(assets)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, &build_context_thread, &job);
  pthread_attr_destroy(&attr);
  // The pthread calls return their error number instead of setting errno, so rc goes to strerror.
  if (rc != 0) fatal(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
  pthread_setname_np(thread, "generate-context");
  // The job lives on this function's stack, so the thread must have ended before the result is
  // read or the function returns.
  pthread_join(thread, nullptr);
  if (!job.result) {
    fmt::print(stderr, "the generated context failed during its creation: {}\n",
               job.result.error());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*job.result);
}

}  // namespace quenfold::context
