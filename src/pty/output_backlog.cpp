#include "src/pty/output_backlog.h"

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
  {
    std::lock_guard lock(mutex_);
    unseen_ -= bytes;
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

}  // namespace quenfold::pty
