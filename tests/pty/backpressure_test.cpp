// A terminal's output against a page that takes it slowly: the reader pauses
// at the bound, the program blocks on its write, and every byte arrives.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "src/platform/process.h"
#include "src/pty/output_backlog.h"
#include "src/pty/terminals.h"
#include "support/temp_dir.h"
#include "support/test_limits.h"

namespace quenfold::pty {
namespace {

using quenfold::testing::test_limit;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A page whose handler finishes with each message only when the test lets it:
// `allow(n)` lets it finish n more bytes, in order.
class SlowPage : public shell::ChannelSink {
 public:
  ~SlowPage() override { stop(); }

  struct Counts {
    size_t received = 0;     // bytes that reached the page
    size_t unseen = 0;       // of those, the ones it has not finished with
    size_t most_unseen = 0;  // the most that ever were
    bool exited = false;
  };

  void deliver(uint64_t, nlohmann::json message, shell::Seen seen) override {
    std::string text = message.get<std::string>();
    std::lock_guard lock(mutex_);
    if (text == kExitMessage) {
      counts_.exited = true;
      changed_.notify_all();
      return;
    }
    gsize size = 0;
    guchar* data = g_base64_decode(text.c_str(), &size);
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    on_bytes_(bytes);
    g_free(data);
    counts_.received += size;
    counts_.unseen += size;
    counts_.most_unseen = std::max(counts_.most_unseen, counts_.unseen);
    pending_.push_back({size, std::move(seen)});
    changed_.notify_all();
  }

  // Lets the handler finish `bytes` more a tick, on its own thread.
  void allow_per_tick(size_t bytes) {
    std::lock_guard lock(mutex_);
    per_tick_ = bytes;
    if (!ticker_.joinable()) ticker_ = std::thread([this] { tick(); });
  }
  // Finishes with everything still pending, and with what comes after.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      per_tick_ = SIZE_MAX;
    }
    if (ticker_.joinable()) ticker_.join();
  }

  // Runs under the page's lock, for each message's bytes in order.
  void on_bytes(std::function<void(std::string_view)> f) { on_bytes_ = std::move(f); }

  Counts counts() {
    std::lock_guard lock(mutex_);
    return counts_;
  }
  bool wait(const std::function<bool(const Counts&)>& done,
            std::chrono::milliseconds limit = 120s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, test_limit(limit), [&] { return done(counts_); });
  }

 private:
  void tick() {
    std::unique_lock lock(mutex_);
    while (!(stopping_ && pending_.empty())) {
      std::vector<shell::Seen> done;
      for (size_t budget = per_tick_; !pending_.empty() && budget >= pending_.front().first;) {
        budget -= pending_.front().first;
        counts_.unseen -= pending_.front().first;
        done.push_back(std::move(pending_.front().second));
        pending_.pop_front();
      }
      lock.unlock();
      for (auto& seen : done) seen();
      std::this_thread::sleep_for(1ms);
      lock.lock();
      if (stopping_ && pending_.empty()) break;
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<size_t, shell::Seen>> pending_;
  std::function<void(std::string_view)> on_bytes_ = [](std::string_view) {};
  size_t per_tick_ = 0;
  Counts counts_;
  bool stopping_ = false;
  std::thread ticker_;
};

class Backpressure : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = getenv("HOME")) old_home = old;
    setenv("HOME", home.path().c_str(), 1);
  }
  void TearDown() override {
    close_all_terminals();
    page->stop();
    page->wait([](const auto& c) { return c.exited; }, 30s);
    if (old_home) setenv("HOME", old_home->c_str(), 1);
  }
  uint32_t open(const std::string& run) {
    auto answer = pty_open(std::nullopt, 80, 24, run, shell::Channel(1, page));
    EXPECT_TRUE(answer) << answer.error();
    return answer ? answer->get<uint32_t>() : 0;
  }

  testing::TempDir home;
  std::optional<std::string> old_home;
  std::shared_ptr<SlowPage> page = std::make_shared<SlowPage>();
};

// A reader that sends what the room lets it (a piece of at most 64 KiB)
// whenever there is room, and a page that takes the pieces in order at its
// pace, each message reaching it and its "seen" coming back, with the time
// the page worked on it, half a round trip later; run on the test's clock.
class PagedBacklog {
 public:
  static constexpr size_t kPiece = 64 * 1024;

  explicit PagedBacklog(std::chrono::milliseconds round_trip) : round_trip_(round_trip) {}

  void run(double bytes_per_second, std::chrono::milliseconds span) {
    using Duration = OutputBacklog::Clock::duration;
    const auto parse = std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(kPiece / bytes_per_second));
    const auto end = now_ + span;
    most_unseen_ = 0;
    while (now_ < end) {
      for (size_t room; (room = backlog_.room()) > 0;) {
        const size_t piece = std::min(kPiece, room);
        backlog_.sent(piece);
        page_free_ = std::max(page_free_, now_ + round_trip_ / 2) + parse * piece / kPiece;
        unseen_.push_back({page_free_ + round_trip_ / 2, piece});
        most_unseen_ = std::max(most_unseen_, unseen_bytes());
      }
      const auto [at, piece] = unseen_.front();
      now_ = at;
      unseen_.pop_front();
      backlog_.seen(piece, std::chrono::duration<double>(parse) * piece / kPiece);
    }
  }
  size_t bound() const { return backlog_.bound(); }
  // The most work the page had ahead of it in the last run, which a key
  // typed then waits behind.
  std::chrono::duration<double> most_ahead(double bytes_per_second) const {
    return std::chrono::duration<double>(most_unseen_ / bytes_per_second);
  }

 private:
  size_t unseen_bytes() const {
    size_t bytes = 0;
    for (const auto& [at, piece] : unseen_) bytes += piece;
    return bytes;
  }

  const std::chrono::milliseconds round_trip_;
  OutputBacklog::Clock::time_point now_{};
  OutputBacklog backlog_{[this] { return now_; }};
  OutputBacklog::Clock::time_point page_free_{};
  // When each piece's "seen" comes, and its size.
  std::deque<std::pair<OutputBacklog::Clock::time_point, size_t>> unseen_;
  size_t most_unseen_ = 0;
};

// The bound follows the page's pace: a page fed faster than it takes output.
struct Paced {
  double bytes_per_second;
  size_t bound;
};

class BacklogPace : public ::testing::TestWithParam<Paced> {};

TEST_P(BacklogPace, TheBoundIsWhatThePageTakesInTheUnseenTime) {
  PagedBacklog backlog(2ms);
  backlog.run(GetParam().bytes_per_second, 3s);
  EXPECT_NEAR(static_cast<double>(backlog.bound()), static_cast<double>(GetParam().bound),
              GetParam().bound * 0.02);
}

INSTANTIATE_TEST_SUITE_P(Paces, BacklogPace,
                         ::testing::Values(Paced{4e6, 200000},             // `yes`: 50 ms of it
                                           Paced{0.1e6, kMinUnseenBytes},  // never under the least
                                           Paced{40e6,
                                                 kMaxUnseenBytes}));  // a fast `cat`: at most 1 MiB

TEST(BacklogPace, APageThatKeepsUpIsNoMeasureOfItsPace) {
  OutputBacklog::Clock::time_point now{};
  OutputBacklog backlog([&] { return now; });
  // Small outputs a while apart, each taken at once: the page keeps up, and
  // the time it says a small message took (a frame drawn) is no pace.
  for (int i = 0; i < 50; ++i) {
    backlog.sent(1000);
    now += 1s;
    backlog.seen(1000, 20ms);
  }
  EXPECT_EQ(backlog.bound(), kMaxUnseenBytes);
  // Nor is a batch seen in parts at one instant, in no time, a pace beyond
  // measure.
  backlog.sent(3 * 1000);
  now += 1s;
  for (int i = 0; i < 3; ++i) backlog.seen(1000, 0ms);
  EXPECT_EQ(backlog.bound(), kMaxUnseenBytes);
}

TEST(BacklogGrowsBack, WhenThePageSpeedsUpAfterASlowOutput) {
  PagedBacklog backlog(2ms);
  backlog.run(0.1e6, 20s);  // `yes` in a page that takes very little
  ASSERT_EQ(backlog.bound(), kMinUnseenBytes);
  backlog.run(40e6, 500ms);  // then a `cat` the page takes fast
  EXPECT_EQ(backlog.bound(), kMaxUnseenBytes);
  backlog.run(0.1e6, 20s);  // and the window follows a slow output down again
  EXPECT_EQ(backlog.bound(), kMinUnseenBytes);
}

// Behind a slow flood, a key such as Ctrl-C waits behind no more than the
// unseen time of the page's work, however slow the page: the reader reads no
// more than the room the window leaves.
TEST(BacklogGrowsBack, AKeyWaitsBehindAtMostTheUnseenTimeOfWork) {
  PagedBacklog backlog(2ms);
  backlog.run(40e6, 500ms);
  for (double pace : {0.6e6, 2e6, 8e6}) {
    backlog.run(pace, 2s);  // learns the pace
    backlog.run(pace, 1s);
    EXPECT_LE(backlog.most_ahead(pace), kUnseenTime * 1.05) << pace;
  }
}

// The page's own times leave the round trip out: the bound is 50 ms of what
// the page takes, however long its messages take to come and go.
TEST(BacklogPace, ThePagesOwnTimesLeaveTheRoundTripOut) {
  PagedBacklog backlog(30ms);
  backlog.run(4e6, 3s);
  EXPECT_NEAR(static_cast<double>(backlog.bound()), 200000, 200000 * 0.02);
}

// The reader reads no more than the room left under the bound.
constexpr size_t kMostUnseen = kMaxUnseenBytes;

TEST_F(Backpressure, AFloodingProgramBlocksWhileThePageHasNotSeenItsOutput) {
  const size_t kTotal = 64 * 1024 * 1024;
  open("yes | head -c " + std::to_string(kTotal) + "; touch \"$HOME/finished\"");
  // Nothing is seen: the reader fills the bound and stops there, with less
  // than a quarter of it free.
  ASSERT_TRUE(
      page->wait([](const auto& c) { return c.unseen > kMaxUnseenBytes - kMaxUnseenBytes / 4; }));
  size_t at_pause = page->counts().received;
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(page->counts().received, at_pause);
  EXPECT_LE(page->counts().unseen, kMostUnseen);
  EXPECT_FALSE(fs::exists(home / "finished"));
  EXPECT_LT(at_pause, kTotal / 2);

  // A slow page: a few hundred KiB a tick. The writer finishes, never past the bound.
  page->allow_per_tick(256 * 1024);
  ASSERT_TRUE(page->wait([&](const auto& c) { return c.received >= kTotal; }))
      << page->counts().received << " of " << kTotal;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(home / "finished") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(fs::exists(home / "finished"));
  EXPECT_LE(page->counts().most_unseen, kMostUnseen);
}

TEST_F(Backpressure, EveryByteArrivesInOrder) {
  // The terminal's own line-end translation is off, so the page gets exactly
  // what base64 wrote; its alphabet has no "-", so the markers stand out.
  const std::string kBegin = "BEGIN-2\n", kEnd = "END-2";
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  std::string held;
  bool begun = false, ended = false;
  page->on_bytes([&](std::string_view bytes) {
    if (ended) return;
    held.append(bytes);
    if (!begun) {
      size_t at = held.find(kBegin);
      if (at == std::string::npos) return;
      held.erase(0, at + kBegin.size());
      begun = true;
    }
    if (size_t end = held.find(kEnd); end != std::string::npos) {
      g_checksum_update(sum, reinterpret_cast<const guchar*>(held.data()), end);
      held.clear();
      ended = true;
      return;
    }
    if (held.size() > kEnd.size()) {
      size_t ready = held.size() - kEnd.size();
      g_checksum_update(sum, reinterpret_cast<const guchar*>(held.data()), ready);
      held.erase(0, ready);
    }
  });
  page->allow_per_tick(1024 * 1024);
  open(
      "stty -onlcr; echo BEGIN-$((1+1)); head -c 200M /dev/urandom | base64 | "
      "tee >(sha256sum > \"$HOME/sum.tmp\"; mv \"$HOME/sum.tmp\" \"$HOME/sum\"); "
      "echo END-$((1+1))");
  auto deadline = std::chrono::steady_clock::now() + 240s;
  while (!fs::exists(home / "sum") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(fs::exists(home / "sum"));
  ASSERT_TRUE(page->wait([&](const auto&) { return ended; }, 60s));
  std::ifstream file(home / "sum");
  std::string written;
  file >> written;
  EXPECT_EQ(std::string(g_checksum_get_string(sum)), written);
  EXPECT_LE(page->counts().most_unseen, kMostUnseen);
  g_checksum_free(sum);
}

}  // namespace
}  // namespace quenfold::pty
