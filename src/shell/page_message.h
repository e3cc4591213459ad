#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/shell/channel.h"

namespace quenfold::shell {

// Deeper arguments are refused whole: nothing that reads, copies or prints
// them recursively ever sees them.
inline constexpr size_t kMaxArgsDepth = 128;

// What one message of the page asks: that the channel messages up to `seen`
// were taken, or a call of `cmd` with its arguments.
struct PageMessage {
  std::optional<uint64_t> seen;
  // How long the page worked on each message of that flush, where it said.
  std::vector<PageTime> took;
  std::string cmd;
  std::optional<nlohmann::json> args;
};

// Reads a message's JSON text, putting each long string the page sent beside
// it (`texts`) back where the arguments hold {"__text__": n}; the refusal
// text otherwise.
std::expected<PageMessage, std::string> read_page_message(std::string_view text,
                                                          std::vector<std::string> texts);

}  // namespace quenfold::shell
