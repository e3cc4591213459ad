#pragma once

// Back-pressure for a terminal's output: what has been sent to the page and
// not yet seen there (its handler finished with it). The output thread waits
// for room before each read, so a program that writes faster than the page
// takes blocks on its own write, as in any terminal window, and nothing is
// dropped.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace quenfold::pty {

// The bound on unseen bytes is what the view's emulator parses in
// kUnseenTime at the pace it last kept up while flooded, so a key such as
// Ctrl-C shows within about twice that even behind `yes`, whose short lines
// parse several times slower than a `cat` of long ones. Never under one read,
// never over kMaxUnseenBytes; the most until the page's pace is known.
// A bound that took the page less than kPaceSample is too small to sample,
// and stayed so for good after a slow output; so when the page takes all
// there was in such a short stretch, after the bound held the reader back,
// that stretch's pace raises the bound.
inline constexpr size_t kMaxUnseenBytes = 1024 * 1024;
inline constexpr size_t kMinUnseenBytes = 64 * 1024;
inline constexpr std::chrono::milliseconds kUnseenTime{50};
// The page's pace is taken over at least this long a stretch of work.
inline constexpr std::chrono::milliseconds kPaceSample{50};

class OutputBacklog {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit OutputBacklog(Now now = Clock::now) : now_(std::move(now)) {}

  // Waits while the unseen bytes are at or above the bound (never once
  // released).
  void wait_for_room();
  void sent(size_t bytes);
  void seen(size_t bytes);
  // The terminal is closing: nobody waits any more.
  void release();
  size_t bound() const;

 private:
  const Now now_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  size_t unseen_ = 0;
  size_t bound_ = kMaxUnseenBytes;
  bool released_ = false;
  // A stretch in which the page always had more to take: its pace is what it
  // took over the stretch's time. It ends when the page has caught up, since
  // idle time after that is no measure of its pace.
  bool busy_ = false;
  Clock::time_point busy_since_;
  size_t busy_bytes_ = 0;
  // From the first byte sent while nothing was unseen to the page taking the
  // last: the bytes sent and whether the unseen ones reached the bound.
  Clock::time_point stretch_since_;
  size_t stretch_bytes_ = 0;
  bool held_back_ = false;
  double bytes_per_second_ = 0;
};

}  // namespace quenfold::pty
