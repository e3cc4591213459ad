#include "src/pty/output_backlog.h"

#include <algorithm>

namespace quenfold::pty {

namespace {

size_t window_at(double bytes_per_second) {
  const double window = bytes_per_second * std::chrono::duration<double>(kUnseenTime).count();
  return std::clamp(static_cast<size_t>(window), kMinUnseenBytes, kMaxUnseenBytes);
}

}  // namespace

// Room is a quarter of the bound at least, so a page that sees a little at a
// time does not get a stream of tiny messages.
bool OutputBacklog::full() const { return unseen_ != 0 && unseen_ + bound_ / 4 > bound_; }

size_t OutputBacklog::wait_for_room() {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return released_ || !full(); });
  return released_ ? kMaxUnseenBytes : bound_ - std::min(unseen_, bound_);
}

size_t OutputBacklog::room() const {
  std::lock_guard lock(mutex_);
  return full() ? 0 : bound_ - std::min(unseen_, bound_);
}

void OutputBacklog::sent(size_t bytes) {
  std::lock_guard lock(mutex_);
  if (unseen_ == 0) held_back_ = false;
  unseen_ += bytes;
  held_back_ = held_back_ || full();
}

void OutputBacklog::seen(size_t bytes, std::optional<std::chrono::duration<double>> took) {
  const auto now = now_();
  {
    std::lock_guard lock(mutex_);
    unseen_ -= std::min(bytes, unseen_);
    // Only while the bound holds the reader back is the page the slower
    // side, and its time a measure of its pace.
    if (took && held_back_) {
      if (sample_bytes_ == 0) sample_since_ = now;
      sample_bytes_ += bytes;
      sample_took_ += *took;
      // Also after kPaceSample of wall time: a page that waits for each
      // small window to come and go works only a little of it, and would
      // take long to gather the sample that lets the window grow.
      if ((sample_took_ >= kPaceSample || now - sample_since_ >= kPaceSample) &&
          sample_took_.count() > 0) {
        take_pace(static_cast<double>(sample_bytes_) / sample_took_.count());
        sample_bytes_ = 0;
        sample_took_ = {};
      }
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
