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
// kUnseenTime at the pace it last kept up while flooded, and the reader reads
// no more than the room left under it, so what a key such as Ctrl-C waits
// behind is at most that much work of the page, even behind `yes`, whose
// short lines parse several times slower than a `cat` of long ones. Never
// under kMinUnseenBytes, never over kMaxUnseenBytes; the most until the
// page's pace is known.
// The page's pace is what it parsed over the time it says it spent on it
// (its frames drawn meanwhile included, its idle time left out), taken while
// the bound held the reader back, over kPaceSample of that time or of wall
// time, whichever ends first. The wall time of a stretch would hold the round
// trip between the page and the reader too, so it reads low, the more so the
// smaller the bound, which then never grows back after a slow output. A
// message seen without a time (the page went away) leaves the pace as it is.
inline constexpr size_t kMaxUnseenBytes = 1024 * 1024;
inline constexpr size_t kMinUnseenBytes = 8 * 1024;
inline constexpr std::chrono::milliseconds kUnseenTime{50};
inline constexpr std::chrono::milliseconds kPaceSample{50};

class OutputBacklog {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit OutputBacklog(Now now = Clock::now) : now_(std::move(now)) {}

  // Waits until at least a quarter of the bound is free (or nothing is
  // unseen), and answers how much is: what the reader may read now. Never
  // waits once released.
  size_t wait_for_room();
  // The same without waiting: 0 while the reader would wait.
  size_t room() const;
  void sent(size_t bytes);
  // `took`: how long the page worked on those bytes, when it says.
  void seen(size_t bytes, std::optional<std::chrono::duration<double>> took = std::nullopt);
  // The terminal is closing: nobody waits any more.
  void release();
  size_t bound() const;

 private:
  void take_pace(double bytes_per_second);  // under the lock
  bool full() const;                        // under the lock

  const Now now_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  size_t unseen_ = 0;
  size_t bound_ = kMaxUnseenBytes;
  bool released_ = false;
  // Since unseen was last 0, the reader had to wait for room.
  bool held_back_ = false;
  // What the page parsed and the time it says that took, since the sample
  // began.
  Clock::time_point sample_since_;
  size_t sample_bytes_ = 0;
  std::chrono::duration<double> sample_took_{};
  double bytes_per_second_ = 0;
};

}  // namespace quenfold::pty
