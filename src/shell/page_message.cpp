#include "src/shell/page_message.h"

#include <fmt/core.h>

#include "src/common/json_decode.h"

namespace quenfold::shell {

namespace {

// Puts each long string back where the call holds {"__text__": n}, moved,
// not copied. The call's depth is bounded.
void put_back_texts(nlohmann::json& value, std::vector<std::string>& texts) {
  if (!value.is_structured()) return;
  if (value.is_object() && value.size() == 1 && value.contains("__text__")) {
    const nlohmann::json& index = value["__text__"];
    if (index.is_number_unsigned() && index.get<uint64_t>() < texts.size()) {
      value = std::move(texts[index.get<size_t>()]);
      return;
    }
  }
  for (auto& item : value) put_back_texts(item, texts);
}

// The page's times in a "seen", in seconds: each a number of milliseconds
// from 0 to a minute, anything else none.
std::vector<PageTime> page_times(const nlohmann::json& message) {
  std::vector<PageTime> took;
  auto found = message.find("took");
  if (found == message.end() || !found->is_array()) return took;
  for (const auto& ms : *found) {
    const bool fits = ms.is_number() && ms.get<double>() >= 0 && ms.get<double>() <= 60'000;
    took.push_back(fits ? PageTime(std::chrono::duration<double, std::milli>(ms.get<double>()))
                        : std::nullopt);
  }
  return took;
}

}  // namespace

std::expected<PageMessage, std::string> read_page_message(std::string_view text,
                                                          std::vector<std::string> texts) {
  // The call's own object is one level; its arguments may have 128 more.
  auto parsed = common::parse_untrusted(text, kMaxArgsDepth + 1);
  if (!parsed) {
    return std::unexpected(
        parsed.error() == common::kNestedTooDeep
            ? fmt::format("the call's arguments nest deeper than {} levels", kMaxArgsDepth)
            : "malformed call");
  }
  nlohmann::json& message = *parsed;
  PageMessage read;
  if (message.is_object() && message.contains("seen") && message["seen"].is_number_unsigned()) {
    read.seen = message["seen"].get<uint64_t>();
    read.took = page_times(message);
    return read;
  }
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string())
    return std::unexpected("malformed call");
  read.cmd = message["cmd"].get<std::string>();
  if (message.contains("args")) read.args = std::move(message["args"]);
  if (read.args && !texts.empty()) put_back_texts(*read.args, texts);
  return read;
}

}  // namespace quenfold::shell
