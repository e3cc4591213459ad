#include "src/platform/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "src/platform/process.h"
#include "src/platform/unique_fd.h"
#include "support/test_limits.h"

namespace quenfold::platform {
namespace {

using namespace std::chrono_literals;
using quenfold::testing::eventually;

TEST(RetryEintr, CallsAgainOnlyWhileInterrupted) {
  struct Case {
    int interruptions;
    int answer;
    int failure;  // errno of a failed last call
  };
  for (Case c : {Case{0, 7, 0}, Case{3, 7, 0}, Case{2, -1, EBADF}}) {
    int calls = 0;
    int got = retry_eintr([&] {
      if (calls++ < c.interruptions) {
        errno = EINTR;
        return -1;
      }
      if (c.answer == -1) errno = c.failure;
      return c.answer;
    });
    const int left = errno;
    EXPECT_EQ(got, c.answer);
    EXPECT_EQ(calls, c.interruptions + 1);
    if (c.answer == -1) {
      EXPECT_EQ(left, c.failure);
    }
  }
}

std::atomic<int> signals_taken{0};

// The system call a thread of ours is blocked in, or -1 while it runs.
long blocked_in(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string first;
  file >> first;
  return first.empty() || first == "running" ? -1 : std::stol(first);
}

// A write into a full pipe is cut short by a signal twice: once after part of
// the bytes went in (a short count), once before any did (EINTR). The bytes
// still arrive whole and in order.
TEST(WriteAll, WritesEverythingThroughShortWritesAndInterruptions) {
  struct sigaction taken {
  }, before{};
  taken.sa_handler = [](int) { signals_taken.fetch_add(1); };
  sigemptyset(&taken.sa_mask);
  taken.sa_flags = 0;  // no SA_RESTART: the interrupted write returns
  ASSERT_EQ(sigaction(SIGUSR1, &taken, &before), 0);

  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  const int capacity = fcntl(write_end.get(), F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  std::string bytes(3 * static_cast<size_t>(capacity), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);

  std::atomic<pid_t> writer_tid{0};
  Result<void> written;
  std::thread writer([&] {
    writer_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    written = write_all(write_end.get(), bytes);
    write_end.reset();  // the reader then sees the end
  });
  ASSERT_TRUE(eventually([&] { return writer_tid.load() != 0; }, 10s));
  const pid_t tid = writer_tid;
  for (int signal = 1; signal <= 2; ++signal) {
    // The first wait finds the pipe filled by the first write; the second
    // finds the write that follows the short one, with nothing taken yet.
    ASSERT_TRUE(eventually([&] { return blocked_in(tid) == SYS_write; }, 10s));
    ASSERT_EQ(pthread_kill(writer.native_handle(), SIGUSR1), 0);
    ASSERT_TRUE(eventually([&] { return signals_taken.load() == signal; }, 10s));
  }

  std::string received;
  char buffer[4096];
  for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) {
    received.append(buffer, static_cast<size_t>(n));
  }
  writer.join();
  sigaction(SIGUSR1, &before, nullptr);
  EXPECT_TRUE(written.has_value());
  EXPECT_EQ(received, bytes);
}

TEST(WriteAll, ReportsTheFailureInTheResultAndInErrno) {
  ignore_sigpipe();
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  UniqueFd write_end(fds[1]);
  ::close(fds[0]);
  errno = 0;
  auto written = write_all(write_end.get(), "nobody reads this");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code, EPIPE);
  EXPECT_EQ(errno, EPIPE);
}

}  // namespace
}  // namespace quenfold::platform
