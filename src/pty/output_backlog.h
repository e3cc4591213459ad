#pragma once

// Back-pressure for a terminal's output: what has been sent to the page and
// not yet seen there (its handler finished with it). The output thread waits
// for room before each read, so a program that writes faster than the page
// takes blocks on its own write, as in any terminal window, and nothing is
// dropped.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace quenfold::pty {

// Unseen bytes a terminal may have before its reader pauses: about what the
// view's emulator parses in 100 ms, so a key such as Ctrl-C shows within that
// even behind a flood.
inline constexpr size_t kMaxUnseenBytes = 1024 * 1024;

class OutputBacklog {
 public:
  explicit OutputBacklog(size_t bound = kMaxUnseenBytes) : bound_(bound) {}

  // Waits while the unseen bytes are at or above the bound (never once
  // released).
  void wait_for_room();
  void sent(size_t bytes);
  void seen(size_t bytes);
  // The terminal is closing: nobody waits any more.
  void release();

 private:
  const size_t bound_;
  std::mutex mutex_;
  std::condition_variable room_;
  size_t unseen_ = 0;
  bool released_ = false;
};

}  // namespace quenfold::pty
