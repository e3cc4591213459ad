#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "src/platform/unique_fd.h"

namespace quenfold::pty {

// Types into one terminal from a thread of its own, in the order given, so a
// program that does not read its input blocks that thread and never the
// caller. Dropping the writer stops it; input not yet written is dropped.
class InputWriter {
 public:
  // `first`, when given, is written before anything else once the terminal
  // has left canonical mode (its line editor runs), or after `editor_wait`.
  // False when the thread could not be started.
  static std::optional<InputWriter> start(
      platform::UniqueFd terminal, std::optional<std::string> first,
      std::chrono::milliseconds editor_wait = std::chrono::seconds(3));

  InputWriter(InputWriter&&) noexcept = default;
  InputWriter& operator=(InputWriter&&) noexcept = default;
  ~InputWriter();

  void write(std::string data);

  struct State;

 private:
  explicit InputWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quenfold::pty
