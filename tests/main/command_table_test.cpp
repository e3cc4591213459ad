/*
 * Sends calls through a bridge straight into the command table, without a page or a window, and
 * checks how names and arguments are decoded. A helper builds the call and waits for its answer,
 * which the tests compare with exact error texts or sort by prefix into decoding failures and the
 * rest. The shape of the table itself is checked too.
 */
#include "src/main/command_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>

#include "src/shell/bridge.h"

namespace quenfold::app {
namespace {

using nlohmann::json;

struct Answer {
  bool ok;
  std::string text;
};

// Calls the table as the bridge would and waits for the one answer.
Answer call(const std::string& name, std::optional<json> args) {
  // Shared with the resolver, so that an answer coming after the ten seconds still finds a promise
  // to fill. A second answer would make set_value throw.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  shell::Call c;
  c.name = name;
  c.args = std::move(args);
  c.window = "main";
  // Gives channel arguments something to decode into. There is no sink behind it.
  c.open_channel = [](uint64_t id) { return shell::Channel(id, nullptr); };
  c.resolver = shell::Resolver([promise](bool ok, std::string text) {
    promise->set_value({ok, std::move(text)});
  });
  shell::Bridge bridge(&invoke_handler);
  bridge.dispatch(std::move(c));
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return {false, "no answer"};
  return future.get();
}

// Tells failures by the prefixes the bridge texts use, so an error from a command's body, or the
// helper's "no answer", does not count as one.
bool is_decode_failure(const Answer& a) {
  return !a.ok && (a.text.starts_with("invalid args") || a.text.starts_with("command ") ||
                   a.text.starts_with("Command "));
}

TEST(CommandTable, HasExactlyTheThirtyThreeNamesAndNineImmediates) {
  // A set drops duplicates, so the size check below also fails when two rows share a name.
  std::set<std::string_view> names;
  size_t immediate = 0;
  for (const auto& row : command_rows()) {
    names.insert(row.name);
    // Comparing the two null tests demands exactly one handler per row: neither both nor none.
    EXPECT_NE(row.immediate == nullptr, row.task == nullptr) << row.name;
    if (row.immediate) ++immediate;
  }
  EXPECT_EQ(names.size(), 33u);
  EXPECT_EQ(immediate, 9u);
  for (auto name : {"browser_status", "note_trash", "script_trash", "workspace_migrate", "pty_open",
                    "pty_write", "pty_resize", "pty_close", "claude_stop"}) {
    ASSERT_NE(find_command(name), nullptr) << name;
    EXPECT_NE(find_command(name)->immediate, nullptr) << name;
  }
}

// An args value of nullopt stands for a call that sent raw bytes, which has its own text.
TEST(CommandTable, DecodingFailuresCarryTheBridgeTexts) {
  struct Case {
    std::string name;
    std::optional<json> args;
    std::string expected;  // exact answer text
  };
  // The first names miss a real one by a byte, a capital or a trailing space. 70000 is above the
  // u16 limit of 65535, and 4294967296 is one above the u32 limit. 1.0 is refused although it is
  // whole, because it is written as a float. The clip with a bad x and a bad width reports the
  // width, since the JSON object is walked in key order and "width" sorts before "x".
  const Case cases[] = {
      {"gitlog", json::object(), "Command gitlog not found"},  // 6 bytes
      {"sign_in_window_closer", json::object(), "Command sign_in_window_closer not found"},  // 21
      {"Git_log", json{{"dir", "/x"}, {"limit", 1}}, "Command Git_log not found"},
      {"git_log ", json{{"dir", "/x"}, {"limit", 1}}, "Command git_log  not found"},
      {"git_log", json{{"limit", 1}}, "command git_log missing required key dir"},
      {"pty_open", json{{"cols", 70000}, {"rows", 24}, {"onOutput", {{"__channel__", 1}}}},
       "invalid args `cols` for command `pty_open`: invalid value: integer `70000`, expected u16"},
      {"claude_stop", json{{"id", -1}},
       "invalid args `id` for command `claude_stop`: invalid value: integer `-1`, expected u32"},
      {"claude_stop", json{{"id", 1.5}},
       "invalid args `id` for command `claude_stop`: invalid type: floating point `1.5`, expected "
       "u32"},
      {"claude_stop", json{{"id", 1.0}},
       "invalid args `id` for command `claude_stop`: invalid type: floating point `1.0`, expected "
       "u32"},
      {"claude_stop", json{{"id", "1"}},
       "invalid args `id` for command `claude_stop`: invalid type: string \"1\", expected u32"},
      {"git_log", json{{"dir", "/x"}, {"limit", 4294967296LL}},
       "invalid args `limit` for command `git_log`: invalid value: integer `4294967296`, expected "
       "u32"},
      {"pty_write", std::nullopt,
       "command pty_write expected a value for key id but the IPC call used a bytes payload"},
      {"git_status_dirty", std::nullopt,
       "command git_status_dirty expected a value for key dir but the IPC call used a bytes "
       "payload"},
      {"iterate_screenshot", json{{"clip", {1, 2, 3}}},
       "invalid args `clip` for command `iterate_screenshot`: invalid length 3, expected struct "
       "Clip with 4 elements"},
      {"iterate_screenshot", json{{"clip", {1, 2, 3, 4, 5}}},
       "invalid args `clip` for command `iterate_screenshot`: invalid length 5, expected fewer "
       "elements in array"},
      {"iterate_screenshot", json{{"clip", {{"x", 1}, {"y", 2}, {"width", 3}}}},
       "invalid args `clip` for command `iterate_screenshot`: missing field `height`"},
      {"iterate_screenshot", json{{"clip", {{"x", "a"}, {"width", true}}}},
       "invalid args `clip` for command `iterate_screenshot`: invalid type: boolean `true`, "
       "expected f64"},
      {"iterate_screenshot", json{{"clip", "all"}},
       "invalid args `clip` for command `iterate_screenshot`: invalid type: string \"all\", "
       "expected struct Clip"},
      {"claude_run", json{{"onEvent", {{"__channel__", 1}}}},
       "command claude_run missing required key request"},
      {"claude_run", json{{"request", "go"}, {"onEvent", {{"__channel__", 1}}}},
       "invalid args `request` for command `claude_run`: invalid type: string \"go\", expected "
       "struct RunRequest"},
      {"pty_open", json{{"cols", 80}, {"rows", 24}, {"onOutput", 5}},
       "invalid args `onOutput` for command `pty_open`: invalid type: integer `5`, expected a "
       "channel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + (c.args ? c.args->dump() : "<bytes>"));
    Answer a = call(c.name, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.expected);
  }
}

// Covers the accepted variety: an unknown extra key, an optional argument that is absent or null,
// a clip as object or as array, whole and fractional numbers, and a negative context.
TEST(CommandTable, WellFormedArgumentsPassDecoding) {
  // Bodies may still refuse these; only the decoding is under test.
  const std::pair<std::string, json> cases[] = {
      {"git_log", {{"dir", "/nonexistent-dir"}, {"limit", 3}, {"app", "ignored"}}},
      {"workspace_migrate", json::object()},
      {"iterate_screenshot", json::object()},
      {"iterate_screenshot", {{"clip", nullptr}}},
      {"iterate_screenshot", {{"clip", {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}}}},
      {"iterate_screenshot", {{"clip", {10, 20, 300.5, 200}}}},
      {"iterate_eval", {{"expression", "1"}}},
      {"iterate_eval", {{"expression", "1"}, {"context", nullptr}}},
      {"iterate_eval", {{"expression", "1"}, {"context", -7}}},
      {"iterate_viewport", {{"width", 0}, {"mobile", false}}},
  };
  for (const auto& [name, args] : cases) {
    SCOPED_TRACE(name + " " + args.dump());
    // The streamed message is evaluated only when the check fails, so the command runs a second
    // time just in that case.
    EXPECT_FALSE(is_decode_failure(call(name, args))) << call(name, args).text;
  }
}

}  // namespace
}  // namespace quenfold::app
