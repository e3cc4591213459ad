#include "src/pty/input_writer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "src/platform/io.h"
#include "src/platform/pty.h"

namespace quenfold::pty {

namespace {

constexpr auto kEditorPoll = std::chrono::milliseconds(5);

}  // namespace

struct InputWriter::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue;
  bool stopped = false;

  // Waits for the next input; none once stopped.
  std::optional<std::string> next() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stopped || !queue.empty(); });
    if (stopped) return std::nullopt;
    std::string data = std::move(queue.front());
    queue.pop_front();
    return data;
  }

  // Sleeps one poll step; false once stopped.
  bool pause() {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, kEditorPoll, [&] { return stopped; });
  }
};

std::optional<InputWriter> InputWriter::start(platform::UniqueFd terminal,
                                              std::optional<std::string> first,
                                              std::chrono::milliseconds editor_wait) {
  auto state = std::make_shared<State>();
  // The writer ends when the terminal refuses the bytes: its programs are gone.
  auto work = [state, terminal = std::move(terminal), first = std::move(first), editor_wait] {
    if (first) {
      // A line typed while the terminal is still canonical is cut at the
      // kernel's 4,095-byte limit; readline takes any length.
      auto deadline = std::chrono::steady_clock::now() + editor_wait;
      while (std::chrono::steady_clock::now() < deadline) {
        auto canonical = platform::pty_in_canonical_mode(terminal.get());
        if (!canonical || !*canonical) break;
        if (!state->pause()) return;
      }
      if (!platform::write_all(terminal.get(), *first)) return;
    }
    while (auto data = state->next()) {
      if (!platform::write_all(terminal.get(), *data)) return;
    }
  };
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return InputWriter(std::move(state));
}

InputWriter::~InputWriter() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
  state_->queue.clear();
  state_->changed.notify_all();
}

void InputWriter::write(std::string data) {
  std::lock_guard lock(state_->mutex);
  state_->queue.push_back(std::move(data));
  state_->changed.notify_all();
}

}  // namespace quenfold::pty
