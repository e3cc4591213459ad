#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "src/shell/bridge.h"

namespace quenfold::shell {

// Addresses of the app's own scheme handed to the program: those of the first
// start's arguments, then of each later start. Main thread only.
class DeepLinks {
 public:
  explicit DeepLinks(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

  // Registers "plugin:deep-link|get_current" and "is_registered".
  void install(Bridge& bridge);

  // Takes a start's arguments; when any is an address of our schemes, they
  // become the current ones and "deep-link://new-url" is emitted with them.
  void take_arguments(const std::vector<std::string>& args);
  const std::vector<std::string>& current() const { return current_; }

  // Makes this program the user's handler of its schemes (a desktop entry),
  // writing only what changed.
  void register_handler() const;
  bool is_registered(const std::string& scheme) const;

  std::vector<std::string> scheme_addresses(const std::vector<std::string>& args) const;

 private:
  std::vector<std::string> schemes_;
  std::vector<std::string> current_;
};

}  // namespace quenfold::shell
