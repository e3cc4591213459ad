/*
 * Checks that one process holds the claim on a folder and that later starts pass their folder and
 * arguments to it. The first claim yields a guard, which listens on a socket in that folder; a
 * further claim comes back as a SecondStart once the folder is taken. Both sides run in this one
 * process, and Received carries what the listener's callback gets over to the waiting test.
 */
#include "src/platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_limits.h"

namespace quenfold::platform {
namespace {

using quenfold::testing::test_limit;

using namespace std::chrono_literals;
using quenfold::testing::TempDir;

struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<SecondStart> starts;

  void add(SecondStart s) {
    std::lock_guard lock(mutex);
    starts.push_back(std::move(s));
    changed.notify_all();
  }
  // Returns the number of starts, not whether the wait succeeded: at a timeout it is whatever has
  // arrived, and it may exceed n.
  size_t wait_count(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, test_limit(limit), [&] { return starts.size() >= n; });
    return starts.size();
  }
};

// Null both when claiming fails and when another guard already holds the folder, so a non-null
// result means that the claim is ours.
std::unique_ptr<InstanceGuard> first_instance(const std::filesystem::path& folder) {
  auto claim = claim_instance(folder, {"/", {}});
  if (!claim || !std::holds_alternative<std::unique_ptr<InstanceGuard>>(*claim)) return nullptr;
  return std::move(std::get<std::unique_ptr<InstanceGuard>>(*claim));
}

TEST(SingleInstance, ASecondStartHandsItsArgumentsOver) {
  TempDir dir;
  auto guard = first_instance(dir / "run");
  ASSERT_TRUE(guard);
  Received received;
  guard->listen([&](SecondStart s) { received.add(std::move(s)); });

  auto second = claim_instance(dir / "run", {"/tmp/work", {"shop.1.desktop://cb?code=x", "-v"}});
  ASSERT_TRUE(second) << second.error().text();
  ASSERT_TRUE(std::holds_alternative<SecondStart>(*second));
  ASSERT_EQ(received.wait_count(1, 5s), 1u);
  EXPECT_EQ(received.starts[0].cwd, "/tmp/work");
  EXPECT_EQ(received.starts[0].args,
            (std::vector<std::string>{"shop.1.desktop://cb?code=x", "-v"}));

  struct stat st;
  ASSERT_EQ(::stat((dir / "run").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the folder is open to its owner
  // only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SingleInstance, ALeftoverSocketIsTakenOverAndReleaseFreesTheClaim) {
  TempDir dir;
  std::filesystem::create_directories(dir / "run");
  // A plain file at the socket's path, which must not keep a new instance from starting.
  std::ofstream(dir / "run/instance.sock") << "left by a crash";
  auto guard = first_instance(dir / "run");
  ASSERT_TRUE(guard);
  // While the guard held the claim, the next first_instance() would get a SecondStart and return
  // null.
  guard->release();
  EXPECT_TRUE(first_instance(dir / "run")) << "a released claim can be taken again";
}

TEST(SingleInstance, OversizedOrMalformedMessagesAreIgnored) {
  TempDir dir;
  auto guard = first_instance(dir / "run");
  ASSERT_TRUE(guard);
  Received received;
  guard->listen([&](SecondStart s) { received.add(std::move(s)); });

  auto send_raw = [&](const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir / "run/instance.sock").string();
    // The address was zeroed above, so the copied path is followed by its terminating NUL.
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char ack;
    // The instance hangs up without acknowledging.
    EXPECT_LE(::recv(fd, &ack, 1, 0), 0);
    ::close(fd);
  };
  // Announces a body of 1 GiB and sends none of it. A message is a 4-byte length in the machine's
  // byte order followed by JSON.
  uint32_t huge = 1u << 30;
  send_raw(std::string(reinterpret_cast<char*>(&huge), 4));
  std::string junk = "not json";
  uint32_t size = static_cast<uint32_t>(junk.size());
  // Here the length, 8, is right and only the body is malformed.
  send_raw(std::string(reinterpret_cast<char*>(&size), 4) + junk);
  // Expects nothing, so this waits out its whole limit.
  EXPECT_EQ(received.wait_count(1, 300ms), 0u);

  // A proper start still gets through afterwards.
  ASSERT_TRUE(claim_instance(dir / "run", {"/", {"a"}}));
  // A count of exactly 1 also shows that neither bad message was added late.
  EXPECT_EQ(received.wait_count(1, 5s), 1u);
}

}  // namespace
}  // namespace quenfold::platform
