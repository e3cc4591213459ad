// A message of the page: a call whose name and arguments, sent again, read as
// the same call; a refusal otherwise. The long strings sent beside the JSON
// follow it, each after a line "--".

#include <string>
#include <vector>

#include "src/shell/page_message.h"
#include "tests/fuzz/fuzz_target.h"

using quenfold::shell::read_page_message;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto pieces = quenfold::fuzz::split(quenfold::fuzz::as_text(data, size), "\n--\n");
  const std::string_view text = pieces.front();
  std::vector<std::string> texts(pieces.begin() + 1, pieces.end());
  const bool beside = !texts.empty();
  auto message = read_page_message(text, std::move(texts));
  if (!message) {
    FUZZ_EXPECT(message.error() == "malformed call" || message.error().starts_with("the call's"));
    return 0;
  }
  FUZZ_EXPECT(text.find('\0') == std::string_view::npos);
  if (message->seen) {
    auto again = read_page_message(nlohmann::json{{"seen", *message->seen}}.dump(), {});
    FUZZ_EXPECT(again && again->seen == message->seen);
    return 0;
  }
  // The texts put back may be any bytes, which print only with replacements.
  if (beside) return 0;
  nlohmann::json call = {{"cmd", message->cmd}};
  if (message->args) call["args"] = *message->args;
  auto again = read_page_message(call.dump(), {});
  FUZZ_EXPECT(again && !again->seen && again->cmd == message->cmd && again->args == message->args);
  return 0;
}
