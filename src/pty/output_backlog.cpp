#include "src/pty/output_backlog.h"

#include <algorithm>

namespace quenfold::pty {

namespace {

size_t window_at(double bytes_per_second) {
  const double window = bytes_per_second * std::chrono::duration<double>(kUnseenTime).count();
  return std::clamp(static_cast<size_t>(window), kMinUnseenBytes, kMaxUnseenBytes);
}

}  // namespace

void OutputBacklog::wait_for_room() {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return released_ || unseen_ < bound_; });
}

void OutputBacklog::sent(size_t bytes) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  if (unseen_ == 0) {
    stretch_since_ = now;
    stretch_bytes_ = 0;
    held_back_ = false;
  }
  unseen_ += bytes;
  stretch_bytes_ += bytes;
  held_back_ = held_back_ || unseen_ >= bound_;
}

void OutputBacklog::seen(size_t bytes, std::optional<std::chrono::duration<double>> took) {
  const auto now = now_();
  {
    std::lock_guard lock(mutex_);
    unseen_ -= std::min(bytes, unseen_);
    // Only while the bound holds the reader back is the page the slower
    // side, and its time a measure of its pace.
    if (took && held_back_) {
      timed_ = true;
      timed_bytes_ += bytes;
      timed_took_ += *took;
      if (timed_took_ >= kPaceSample) {
        take_pace(static_cast<double>(timed_bytes_) / timed_took_.count());
        timed_bytes_ = 0;
        timed_took_ = {};
      }
    }
    if (busy_ && !timed_) {
      busy_bytes_ += bytes;
      const std::chrono::duration<double> stretch = now - busy_since_;
      if (stretch >= kPaceSample) {
        take_pace(static_cast<double>(busy_bytes_) / stretch.count());
        busy_since_ = now;
        busy_bytes_ = 0;
      }
    }
    if (unseen_ == 0) {
      const std::chrono::duration<double> stretch = now - stretch_since_;
      if (!timed_ && held_back_ && stretch < kPaceSample && stretch.count() > 0) {
        // Its time holds the round trip too, so this pace is never above the
        // page's own.
        const double pace = static_cast<double>(stretch_bytes_) / stretch.count();
        bytes_per_second_ = std::max(bytes_per_second_, pace);
        bound_ = std::max(bound_, window_at(pace));
      }
      busy_ = false;
    } else if (!busy_) {
      busy_ = true;
      busy_since_ = now;
      busy_bytes_ = 0;
    }
  }
  room_.notify_all();
}

void OutputBacklog::take_pace(double bytes_per_second) {
  // Smoothed, so one slow frame does not halve the window.
  bytes_per_second_ =
      bytes_per_second_ > 0 ? 0.7 * bytes_per_second_ + 0.3 * bytes_per_second : bytes_per_second;
  bound_ = window_at(bytes_per_second_);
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
