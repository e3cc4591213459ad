#include "src/pty/output_backlog.h"

#include <algorithm>

namespace quenfold::pty {

void OutputBacklog::wait_for_room() {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return released_ || unseen_ < bound_; });
}

void OutputBacklog::sent(size_t bytes) {
  std::lock_guard lock(mutex_);
  unseen_ += bytes;
}

void OutputBacklog::seen(size_t bytes) {
  const auto now = now_();
  {
    std::lock_guard lock(mutex_);
    unseen_ -= std::min(bytes, unseen_);
    if (busy_) {
      busy_bytes_ += bytes;
      const std::chrono::duration<double> took = now - busy_since_;
      if (took >= kPaceSample) {
        const double pace = static_cast<double>(busy_bytes_) / took.count();
        // Smoothed, so one slow frame does not halve the window.
        bytes_per_second_ = bytes_per_second_ > 0 ? 0.7 * bytes_per_second_ + 0.3 * pace : pace;
        const double window =
            bytes_per_second_ * std::chrono::duration<double>(kUnseenTime).count();
        bound_ = std::clamp(static_cast<size_t>(window), kMinUnseenBytes, kMaxUnseenBytes);
        busy_since_ = now;
        busy_bytes_ = 0;
      }
    }
    if (unseen_ == 0) {
      busy_ = false;
    } else if (!busy_) {
      busy_ = true;
      busy_since_ = now;
      busy_bytes_ = 0;
    }
  }
  room_.notify_all();
}

void OutputBacklog::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  room_.notify_all();
}

size_t OutputBacklog::bound() const {
  std::lock_guard lock(mutex_);
  return bound_;
}

}  // namespace quenfold::pty
