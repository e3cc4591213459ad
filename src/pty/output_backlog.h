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
#include <optional>

namespace quenfold::pty {

// The bound on unseen bytes is what the view's emulator parses in
// kUnseenTime at the pace it last kept up while flooded, so a key such as
// Ctrl-C shows within about twice that even behind `yes`, whose short lines
// parse several times slower than a `cat` of long ones. Never under one read,
// never over kMaxUnseenBytes; the most until the page's pace is known.
// The page's pace is what it parsed over the time it says it spent on it,
// taken over kPaceSample of that time. The wall time of a stretch would hold
// the round trip between the page and the reader too, so it reads low, the
// more so the smaller the bound, which never grew back after a slow output;
// it serves only when the page gives no times, and then a short stretch in
// which the page took all that the bound let through raises the bound by its
// pace.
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
  // `took`: how long the page worked on those bytes, when it says.
  void seen(size_t bytes, std::optional<std::chrono::duration<double>> took = std::nullopt);
  // The terminal is closing: nobody waits any more.
  void release();
  size_t bound() const;

 private:
  void take_pace(double bytes_per_second);  // under the lock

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
  // What the page parsed and the time it says that took, since the last
  // sample; once it gave a time, wall times no longer count.
  bool timed_ = false;
  size_t timed_bytes_ = 0;
  std::chrono::duration<double> timed_took_{};
  double bytes_per_second_ = 0;
};

}  // namespace quenfold::pty
