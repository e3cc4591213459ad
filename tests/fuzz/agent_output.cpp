// The agent's output: its stream lines are forwarded only while they are
// UTF-8, never blank, and each reads back from its run message as it was
// kept; its status answers parse to a value that prints and reads back as
// itself; its version is one trimmed line. The input is the output, split
// into lines as the reader does.

#include <string>

#include "src/claude/agent_run.h"
#include "src/claude/agent_status.h"
#include "src/claude/cli_text.h"
#include "tests/fuzz/fuzz_target.h"

namespace claude = quenfold::claude;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = quenfold::fuzz::as_text(data, size);

  claude::LineFilter filter;
  bool stopped = false;
  for (std::string_view line : quenfold::fuzz::split(text, "\n")) {
    auto kept = filter.pass(line);
    std::string_view bare = line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
    stopped = stopped || !claude::is_valid_utf8(bare);
    if (!kept) continue;
    FUZZ_EXPECT(!stopped && *kept == bare && !claude::is_blank(*kept));
    auto event = json::parse(claude::make_run_event("app.stderr", {{"text", std::string(*kept)}}));
    FUZZ_EXPECT(event["type"] == "app.stderr" && event["text"] == std::string(*kept));
  }

  json value = claude::parse_output(std::string(text));
  if (!value.is_null()) {
    FUZZ_EXPECT(text.find('\0') == std::string_view::npos);
    FUZZ_EXPECT(claude::parse_output(value.dump()) == value);
  }
  json plugin = claude::plugin_status(value, "quenfold@quenfold");
  FUZZ_EXPECT(plugin.is_null() == !value.is_array());

  if (auto version = claude::version_line(text)) {
    FUZZ_EXPECT(!version->empty() && version->find('\n') == std::string::npos);
    FUZZ_EXPECT(claude::trim_whitespace(*version) == *version);
  }

  const std::string quoted = claude::quoted_form(text);
  FUZZ_EXPECT(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  for (char32_t c : claude::code_points(quoted)) FUZZ_EXPECT(!claude::is_control(c));
  return 0;
}
