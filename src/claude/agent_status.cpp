/*
 * Asks the agent's program about itself and condenses the answers into one JSON object.
 * claude_status finds the program, runs three queries through run_claude_capture and picks fields
 * from what they print. Each step turns failure into an empty optional or null, which the next
 * step accepts, so a query that fails blanks its own fields and leaves the others intact.
 */
#include "src/claude/agent_status.h"

#include "src/claude/agent_program.h"
#include "src/claude/chrome_status.h"
#include "src/claude/cli_text.h"
#include "src/common/json_decode.h"
#include "src/common/text.h"
#include "src/platform/process.h"

namespace quenfold::claude {

namespace {

using nlohmann::json;

// Compared as a whole with the "id" of a list entry, including the part after the @.
constexpr std::string_view kSkillsPlugin = "quenfold@quenfold";
constexpr std::string_view kToolkitPlugin = "shopify-ai-toolkit@claude-plugins-official";

// The sign-in state and the plug-in list are a few levels deep.
constexpr size_t kOutputDepth = 32;

}  // namespace

// One JSON value with only white space around it; null for anything else.
json parse_output(const std::optional<std::string>& output) {
  // Missing output and unparsable output both become null, so callers need to test the type of the
  // result and nothing else.
  if (!output) return nullptr;
  auto value = common::parse_untrusted(*output, kOutputDepth);
  return value ? std::move(*value) : json(nullptr);
}

namespace {

// Gives null for a non-object, a missing key and a value of another type alike, which lets
// claude_status call it on a null `auth`.
json string_member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? *it : json(nullptr);
}

}  // namespace

std::optional<std::string> run_claude_capture(const std::filesystem::path& program,
                                              const std::vector<std::string>& args,
                                              std::chrono::milliseconds limit) {
  auto options = claude_process(program);
  options.args = args;
  // With no input to read, a query cannot sit waiting for an answer from a user.
  options.stdin_mode = platform::Stdio::kNull;
  options.stdout_mode = platform::Stdio::kPipe;
  options.stderr_mode = platform::Stdio::kNull;
  auto ran = platform::run(std::move(options), limit);
  if (!ran || ran->timed_out || !is_valid_utf8(ran->out)) return std::nullopt;
  return std::move(ran->out);
}

std::optional<std::string> version_line(std::string_view output) {
  // Without a line feed find gives npos and substr takes the whole text. "2.1 \r\nmore" yields
  // "2.1".
  std::string_view line = output.substr(0, output.find('\n'));
  if (line.size() < output.size() && line.ends_with('\r')) line.remove_suffix(1);
  line = trim_whitespace(line);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

// Null means the list could not be read, which is kept apart from a list that lacks the plug-in.
// Malformed elements are skipped and do not spoil the rest.
json plugin_status(const json& list, std::string_view id) {
  if (!list.is_array()) return nullptr;
  for (const auto& element : list) {
    if (!element.is_object()) continue;
    auto element_id = element.find("id");
    if (element_id == element.end() || !element_id->is_string() ||
        element_id->get_ref<const std::string&>() != id) {
      continue;
    }
    auto enabled = element.find("enabled");
    // A missing or non-boolean "enabled" counts as true: being listed is enough.
    return json{
        {"installed", true},
        {"version", string_member(element, "version")},
        {"enabled", enabled != element.end() && enabled->is_boolean() ? *enabled : json(true)}};
  }
  return json{{"installed", false}};
}

json claude_status(std::chrono::milliseconds limit) {
  auto program = find_claude();
  if (!program) return json{{"installed", false}, {"chrome", claude_chrome_status()}};

  // The limit holds for each query, not for the sum, so with the default of 15 seconds the three
  // may take 45 seconds together.
  auto version_output = run_claude_capture(*program, {"--version"}, limit);
  json auth = parse_output(run_claude_capture(*program, {"auth", "status", "--json"}, limit));
  json plugins = parse_output(run_claude_capture(*program, {"plugin", "list", "--json"}, limit));

  std::optional<std::string> version;
  if (version_output) version = version_line(*version_output);
  // Falls back to false, not null: without a clear yes the agent counts as signed out.
  json logged_in = false;
  if (auth.is_object()) {
    auto member = auth.find("loggedIn");
    if (member != auth.end() && member->is_boolean()) logged_in = *member;
  }
  return json{{"installed", true},
              {"path", common::to_valid_utf8(program->string())},
              {"version", version ? json(*version) : json(nullptr)},
              {"loggedIn", logged_in},
              {"authMethod", string_member(auth, "authMethod")},
              {"apiProvider", string_member(auth, "apiProvider")},
              {"subscriptionType", string_member(auth, "subscriptionType")},
              {"chrome", claude_chrome_status()},
              {"skills", plugin_status(plugins, kSkillsPlugin)},
              {"toolkit", plugin_status(plugins, kToolkitPlugin)}};
}

}  // namespace quenfold::claude
