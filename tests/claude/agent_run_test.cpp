/*
 * Drives the commands claude_run and claude_stop against a fake agent program and checks the
 * answers, the channel messages and the processes left behind. A test picks a scenario, then
 * starts a run; the scenario has to be set first because the agent is launched by that call. The
 * answer comes back at once with the run's id, while the messages gather in a recording sink until
 * the one of type app.exit arrives. What the agent saw of its arguments, prompt and environment is
 * read from the records it leaves. The tests of ordering and of the prompt's time limit go round
 * these helpers, with a timeline and with a direct call.
 */
#include "src/claude/agent_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "src/main/command_table.h"
#include "src/platform/folders.h"
#include "src/platform/os_error.h"
#include "support/command_call.h"
#include "support/fake_agent.h"
#include "support/recording_channel.h"
#include "support/test_limits.h"

namespace quenfold::claude {
namespace {

using quenfold::testing::test_limit;

namespace fs = std::filesystem;
using nlohmann::json;
using quenfold::testing::Answer;
using quenfold::testing::call_command;
using quenfold::testing::FakeAgent;
using quenfold::testing::RecordingSink;

// One fake agent serves the whole process, so what a test does to it lasts until SetUp puts it
// back.
[[maybe_unused]] FakeAgent& kAgent = FakeAgent::get();

// Tags the messages of a run: the sink is asked for this id, so it has to be the same number that
// goes out in kChannel.
constexpr uint64_t kChannelId = 7;
const json kChannel = {{"__channel__", kChannelId}};
// Channel messages are JSON strings holding JSON text, so they are compared character by
// character. The members stand in alphabetical order, "code" before "type".
const std::string kExit0 = R"({"code":0,"type":"app.exit"})";

// The type check comes first because get<std::string>() throws on a JSON value that is not a
// string.
bool is_exit(const json& message) {
  return message.is_string() &&
         message.get<std::string>().find("\"app.exit\"") != std::string::npos;
}

// Searches the whole list instead of looking at the last message, since diagnostics may follow the
// end message.
bool has_exit(const std::vector<json>& messages) {
  return std::any_of(messages.begin(), messages.end(), is_exit);
}

// The agent's own lines: every message that is not one of the core's.
std::vector<std::string> agent_lines(const std::vector<json>& messages) {
  std::vector<std::string> lines;
  for (const auto& m : messages) {
    std::string text = m.get<std::string>();
    // A search in the text instead of a parse, so lines that are not valid JSON can be sorted too.
    if (text.find("\"app.") == std::string::npos) lines.push_back(text);
  }
  return lines;
}

// Parsing without exceptions gives a discarded value for bad input, which is not an object and so
// yields "<not json>". An object without a "type" yields "?".
std::string line_type(const std::string& line) {
  json parsed = json::parse(line, nullptr, false);
  return parsed.is_object() ? parsed.value("type", "?") : "<not json>";
}

// One run's answer and what reached its channel.
struct AgentCall {
  Answer answer;
  // Each call has a sink of its own, so runs that share channel id 7 don't mix their messages. It
  // is shared because the command gets a reference to it as well.
  std::shared_ptr<RecordingSink> channel = std::make_shared<RecordingSink>();

  std::vector<json> messages() const { return channel->messages(kChannelId); }
  // The condition gets a new copy of the messages at each check, so it must not keep iterators
  // from an earlier one.
  bool wait_until(const std::function<bool(const std::vector<json>&)>& done) const {
    return channel->wait([&] { return done(messages()); });
  }
};

// Returns with the command's answer, while an accepted run may still be going. That answer's value
// is the id that claude_stop takes.
AgentCall start(json request) {
  AgentCall run;
  run.answer = call_command("claude_run", {{"request", std::move(request)}, {"onEvent", kChannel}},
                            run.channel);
  return run;
}

// Starts a run and waits for its end message.
AgentCall run_to_end(json request) {
  AgentCall run = start(std::move(request));
  // A refused run sends no end message, so waiting for one would only use up the time limit.
  if (run.answer.ok) {
    // ASSERT_TRUE can't be used here, because it returns without a value and this function has to
    // return the call.
    EXPECT_TRUE(run.wait_until(has_exit)) << "no end message";
  }
  return run;
}

class AgentRun : public ::testing::Test {
 protected:
  // An earlier test in the same process may have uninstalled the agent or picked another scenario,
  // so both are set again.
  void SetUp() override {
    kAgent.install();
    kAgent.scenario("");
  }
  // The fixture doesn't create this folder; a run that gets it as "cwd" has to.
  fs::path work() const { return kAgent.home() / "work"; }
};

TEST_F(AgentRun, RefusesRequestsWithTheirTextsAndAcceptsTheEdges) {
  struct Case {
    json request;
    // When set, the whole text of the answer, compared exactly.
    std::optional<std::string> refusal;  // none: the run starts
  };
  // Made to be exactly as long as a session id may be: 22 + 1 + 22 + 1 + 16 + 2 = 64 characters.
  // The table accepts it as it is and refuses it with one more "a", at 65.
  const std::string hex64 = "0123456789abcdefABCDEF-0123456789abcdefABCDEF-0123456789abcdef-9";
  ASSERT_EQ(hex64.size(), 64u);
  const Case cases[] = {
      {{{"prompt", " \n\t "}}, "the prompt is empty"},
      {{{"prompt", ""}}, "the prompt is empty"},
      {json::object(), "the prompt is empty"},
      {{{"prompt", "go"}, {"resume", ""}}, R"(invalid session id: "")"},
      {{{"prompt", "go"}, {"resume", hex64 + "a"}}, "invalid session id: \"" + hex64 + "a\""},
      {{{"prompt", "go"}, {"resume", "abc g"}}, R"(invalid session id: "abc g")"},
      {{{"prompt", "go"}, {"resume", "abcdefg"}}, R"(invalid session id: "abcdefg")"},
      {{{"prompt", "go"}, {"resume", "-"}}, std::nullopt},
      {{{"prompt", "go"}, {"resume", hex64}}, std::nullopt},
      {{{"prompt", "go"}, {"permissionMode", "Plan"}}, R"(permission mode not allowed: "Plan")"},
      {{{"prompt", "go"}, {"permissionMode", "bypassPermissions"}},
       R"(permission mode not allowed: "bypassPermissions")"},
      {{{"prompt", "go"}, {"permissionMode", "dontAsk"}}, std::nullopt},
      {{{"prompt", "go"}, {"model", "-x"}}, R"(invalid model: "-x")"},
      {{{"prompt", "go"}, {"model", "claude sonnet"}}, R"(invalid model: "claude sonnet")"},
      {{{"prompt", "go"}, {"model", ""}}, R"(invalid model: "")"},
      {{{"prompt", "go"}, {"model", "a\tb"}}, R"(invalid model: "a\tb")"},
      {{{"prompt", "go"}, {"model", "sonnet\u00e9"}}, "invalid model: \"sonnet\u00e9\""},
      {{{"prompt", "go"}, {"model", "claude-sonnet-4.5_x[1m]"}}, std::nullopt},
      {{{"prompt", "go"}, {"appendSystemPrompt", " \n "}}, "the system prompt addition is empty"},
      {{{"prompt", "go"}, {"mcpConfig", "{\n}"}}, R"(invalid MCP config: "{\n}")"},
      {{{"prompt", "go"}, {"mcpConfig", "-"}}, R"(invalid MCP config: "-")"},
      {{{"prompt", "go"}, {"mcpConfig", "a\x7f\u200b"}},
       R"(invalid MCP config: "a\u{7f}\u{200b}")"},
      {{{"prompt", "go"}, {"allowedTools", {"Read", "-Bash"}}}, R"(invalid tool: "-Bash")"},
      {{{"prompt", "go"}, {"allowedTools", {"Read", ""}}}, R"(invalid tool: "")"},
      {{{"prompt", "go"}, {"allowedTools", {std::string("-a\"b\\c\0d", 8)}}},
       R"(invalid tool: "-a\"b\\c\0d")"},
      {{{"prompt", "go"}, {"allowedTools", {"Bash(git log:*)", "mcp__x__y"}}}, std::nullopt},
      // The first refused option in the table's order decides.
      {{{"prompt", "go"}, {"model", "-m"}, {"resume", "zz"}}, R"(invalid session id: "zz")"},
      {{{"prompt", "go"}, {"allowedTools", {"-t"}}, {"mcpConfig", "-c"}},
       R"(invalid MCP config: "-c")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    // Waiting for the end keeps an accepted run from overlapping with the next case.
    AgentCall run = run_to_end(c.request);
    if (c.refusal) {
      EXPECT_FALSE(run.answer.ok);
      EXPECT_EQ(run.answer.text, *c.refusal);
      // A refusal is told by the answer alone; the channel stays silent.
      EXPECT_TRUE(run.messages().empty());
    } else {
      EXPECT_TRUE(run.answer.ok) << run.answer.text;
    }
  }
}

TEST_F(AgentRun, LooksForTheAgentBeforeReadingThePrompt) {
  // Two refusals apply here, the missing agent and the blank prompt, so the text of the answer
  // shows which check comes first.
  kAgent.uninstall();
  AgentCall run = run_to_end({{"prompt", "  \n "}});
  EXPECT_FALSE(run.answer.ok);
  EXPECT_EQ(run.answer.text, "Claude Code isn't installed");
}

TEST_F(AgentRun, PassesEveryOptionInOrderThePromptOnStandardInputAndTheEnvironment) {
  // Outer blanks, line feeds, quotes, $HOME and characters beyond ASCII would show trimming, shell
  // expansion or a change of encoding.
  const std::string prompt = "  Fix the header.\nKeep \"quotes\" & $HOME; caf\u00e9 \U0001F600\n\n";
  AgentCall run = run_to_end({{"prompt", prompt},
                              {"cwd", work().string()},
                              {"allowedTools", {"Read", "Bash(git diff:*)"}},
                              {"chrome", true},
                              {"resume", "0a1b-2c3d"},
                              {"permissionMode", "acceptEdits"},
                              {"appendSystemPrompt", "  be brief\n  and kind  "},
                              {"mcpConfig", "{\"mcpServers\":{}}"},
                              {"model", "claude-opus-4-1[1m]"}});
  ASSERT_TRUE(run.answer.ok) << run.answer.text;
  auto records = kAgent.records();
  ASSERT_EQ(records.size(), 1u);
  const json& r = records[0];
  // The order is the command's own, not the request's: "model" stands last in the request, yet
  // --model comes before --append-system-prompt. The tools come at the end, one argument for each,
  // so the blank in "Bash(git diff:*)" splits nothing.
  EXPECT_EQ(r["argv"], json({"-p", "--output-format", "stream-json", "--verbose",
                             "--include-partial-messages", "--chrome", "--resume", "0a1b-2c3d",
                             "--permission-mode", "acceptEdits", "--model", "claude-opus-4-1[1m]",
                             "--append-system-prompt", "  be brief\n  and kind  ", "--mcp-config",
                             "{\"mcpServers\":{}}", "--allowedTools", "Read", "Bash(git diff:*)"}));
  EXPECT_EQ(r["prompt"], prompt);
  EXPECT_EQ(r["cwd"], work().string());
  EXPECT_TRUE(fs::is_directory(work()));
  // The run adds to the environment instead of replacing it: PATH arrives just as this process has
  // it, and so does the fake agent's own variable.
  EXPECT_EQ(r["env"]["QUENFOLD_SYNC"], "1");
  EXPECT_EQ(r["env"]["PATH"], std::getenv("PATH"));
  EXPECT_EQ(r["env"]["FAKE_CLAUDE_RECORD"], kAgent.record_file().string());
  EXPECT_EQ(run.messages().back(), kExit0);
}

TEST_F(AgentRun, WithoutAFolderRunsInTheAppDataClaudeFolderMadeOnFirstUse) {
  fs::path folder = platform::app_data_folder() / "claude";
  // With the folder removed beforehand, finding it afterwards proves that the run made it.
  fs::remove_all(folder);
  AgentCall run = run_to_end({{"prompt", "hi"}});
  ASSERT_TRUE(run.answer.ok) << run.answer.text;
  ASSERT_EQ(kAgent.records().size(), 1u);
  EXPECT_EQ(kAgent.records()[0]["cwd"], folder.string());
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(AgentRun, AFolderThatCannotBeMadeIsRefused) {
  // A regular file in the place of a parent folder makes creation fail with ENOTDIR, which is 20
  // on Linux. Unlike missing permissions, this also stops root.
  fs::path file = quenfold::testing::write_file(kAgent.home() / "a-file");
  AgentCall run = run_to_end({{"prompt", "hi"}, {"cwd", (file / "sub").string()}});
  EXPECT_FALSE(run.answer.ok);
  EXPECT_EQ(run.answer.text,
            "can't prepare " + (file / "sub").string() + ": Not a directory (os error 20)");
  // No record means that the refusal came before the agent was started.
  EXPECT_TRUE(kAgent.records().empty());
}

TEST_F(AgentRun, ForwardsLinesInOrderWithoutLineEndsAndSkipsBlankOnes) {
  kAgent.scenario("crlf");
  AgentCall run = run_to_end({{"prompt", "hi"}, {"cwd", work().string()}});
  ASSERT_TRUE(run.answer.ok) << run.answer.text;
  auto messages = run.messages();
  std::vector<std::string> types;
  for (const auto& line : agent_lines(messages)) {
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    types.push_back(line_type(line));
  }
  // A blank line that was forwarded would show up in this list as "<not json>".
  EXPECT_EQ(types, (std::vector<std::string>{"system", "system", "stream_event", "stream_event",
                                             "stream_event", "keep_alive", "rate_limit_event",
                                             "assistant", "user", "result"}));
  // The line with spaces around its object keeps them; only "\r\n" goes.
  EXPECT_EQ(agent_lines(messages)[5], R"(  {"type": "keep_alive"}  )");
  EXPECT_EQ(messages.back(), kExit0);
}

TEST_F(AgentRun, StandardErrorComesAsItsOwnMessagesAndTheExitCodeLast) {
  // The 3 is the agent's exit code, which the end message has to repeat.
  kAgent.scenario("stderr", 3);
  AgentCall run = start({{"prompt", "hi"}, {"cwd", work().string()}});
  ASSERT_TRUE(run.answer.ok) << run.answer.text;
  auto stderr_count = [](const std::vector<json>& ms) {
    return std::count_if(ms.begin(), ms.end(), [](const json& m) {
      return m.get<std::string>().find("app.stderr") != std::string::npos;
    });
  };
  // Standard error and standard output have no fixed order between them, so the test waits for the
  // end message and both diagnostics. Waiting for the end alone could miss a late one.
  ASSERT_TRUE(
      run.wait_until([&](const auto& ms) { return has_exit(ms) && stderr_count(ms) == 2; }));
  auto messages = run.messages();
  std::vector<std::string> diagnostics;
  for (const auto& m : messages) {
    if (m.get<std::string>().find("app.stderr") != std::string::npos) diagnostics.push_back(m);
  }
  EXPECT_EQ(diagnostics, (std::vector<std::string>{
                             R"({"text":"warning: first diagnostic","type":"app.stderr"})",
                             R"({"text":"warning: second diagnostic","type":"app.stderr"})"}));
  // The end message follows every output line; diagnostics may come after it.
  auto exit_at = std::find_if(messages.begin(), messages.end(), is_exit);
  EXPECT_EQ(*exit_at, R"({"code":3,"type":"app.exit"})");
  // The copy starts at the end message, which agent_lines drops as one of the core's, so zero
  // means that no output line came after it.
  EXPECT_EQ(agent_lines({exit_at, messages.end()}).size(), 0u);
  EXPECT_EQ(agent_lines(messages).size(), 9u);
}

TEST_F(AgentRun, AMissingResultLineStillEndsWithTheExitMessage) {
  kAgent.scenario("no-result");
  AgentCall run = run_to_end({{"prompt", "hi"}, {"cwd", work().string()}});
  ASSERT_TRUE(run.answer.ok) << run.answer.text;
  auto lines = agent_lines(run.messages());
  // Calling back() on an empty vector is undefined, so the test has to stop here if nothing
  // arrived.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(line_type(lines.back()), "user");
  EXPECT_EQ(run.messages().back(), kExit0);
}

TEST_F(AgentRun, AHugeLineArrivesWholeAndInvalidUtf8EndsTheForwarding) {
  kAgent.scenario("huge,invalid-utf8");
  AgentCall run = run_to_end({{"prompt", "hi"}, {"cwd", work().string()}});
  ASSERT_TRUE(run.answer.ok) << run.answer.text;
  auto lines = agent_lines(run.messages());
  ASSERT_EQ(lines.size(), 9u);  // the invalid line and the result after it are not forwarded
  // The text alone is 200 * 1024 = 204800 characters; the JSON around it makes the line longer
  // still.
  EXPECT_GT(lines.back().size(), 200u * 1024);
  EXPECT_EQ(json::parse(lines.back())["message"]["content"][0]["text"].get<std::string>(),
            std::string(200 * 1024, 'x'));
  // The end message still carries the agent's own exit code, although forwarding stopped before
  // the last line.
  EXPECT_EQ(run.messages().back(), kExit0);
}

// Reads the state letter from /proc, where a missing file means that the process is gone. The
// program name stands in parentheses and may hold blanks or parentheses itself, so the search is
// for the last one. In "42 (a b) Z 1" that is at index 7, and two further on is the state, "Z".
bool process_gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // A zombie has ended; only its parent's reaping is left.
  return line.substr(line.rfind(')') + 2, 1) == "Z";
}

// A killed process's files close a moment before it turns into a zombie.
bool process_ends(int pid) {
  // Up to 500 waits of 10 ms, about 5 seconds in all.
  for (int i = 0; i < 500 && !process_gone(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Checked once more, because the loop ends at its count without looking again after the last
  // wait.
  return process_gone(pid);
}

TEST_F(AgentRun, StopKillsTheWholeTreeAndTheEndMessageHasNoCode) {
  kAgent.scenario("hang");
  AgentCall run = start({{"prompt", "hi"}, {"cwd", work().string()}});
  ASSERT_TRUE(run.answer.ok) << run.answer.text;
  // Two messages show that the agent is up and writing before its record is read.
  ASSERT_TRUE(run.wait_until([](const auto& ms) { return ms.size() >= 2; }));
  auto records = kAgent.records();
  ASSERT_EQ(records.size(), 1u);
  int grandchild = records[0]["grandchild"];
  // Without this, a grandchild that had never run would pass the check after the stop.
  ASSERT_FALSE(process_gone(grandchild));

  Answer stopped = call_command("claude_stop", {{"id", run.answer.value()}});
  ASSERT_TRUE(stopped.ok) << stopped.text;
  // A successful stop has no value to give, which reads as JSON null.
  EXPECT_EQ(stopped.text, "null");
  ASSERT_TRUE(run.wait_until(has_exit));
  EXPECT_EQ(run.messages().back(), R"({"code":null,"type":"app.exit"})");
  EXPECT_TRUE(process_ends(grandchild));

  // The end message has arrived by now, so the id no longer names a run that can be stopped.
  Answer again = call_command("claude_stop", {{"id", run.answer.value()}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.text, "that run has already finished");
}

// Linux lists one entry per thread in this folder. The empty braces make a default iterator, which
// marks the end of a listing.
size_t thread_count() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task"), {}));
}

// A daemon that left the agent's tree and session still holds the agent's
// output: the run ends all the same, stopped or by itself, and leaves no
// reader behind; a stop also ends the daemon unless it is not ours to end.
TEST_F(AgentRun, ADaemonHoldingTheOutputNeverKeepsTheRunFromEnding) {
  // The flag "stop" chooses between ending the run by command and waiting for it to end by itself;
  // "daemon_survives" tells whether the daemon must still be there afterwards.
  const struct Case {
    std::string scenario;
    bool stop;
    bool daemon_survives;
  } cases[] = {
      {"daemon,hang", true, false},
      {"daemon-other-user,hang", true, true},  // another user's: it can't be ended
      {"daemon", false, true},                 // a run that ends leaves it alone
  };
  // Threads that are started once, at the first run, would otherwise look like readers left behind
  // by the first case.
  run_to_end({{"prompt", "warm up"}, {"cwd", work().string()}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    if (c.scenario.starts_with("daemon-other-user") && geteuid() != 0) {
      std::cout << "skipped " << c.scenario << ": only root can start another user's daemon\n";
      continue;
    }
    size_t threads = thread_count();
    kAgent.scenario(c.scenario);
    AgentCall run = start({{"prompt", "hi"}, {"cwd", work().string()}});
    ASSERT_TRUE(run.answer.ok) << run.answer.text;
    ASSERT_TRUE(run.wait_until([](const auto& ms) { return ms.size() >= 2; }));
    auto records = kAgent.records();
    ASSERT_EQ(records.size(), 1u);
    int daemon = records[0]["daemon"];
    ASSERT_FALSE(process_gone(daemon));

    if (c.stop) {
      Answer stopped = call_command("claude_stop", {{"id", run.answer.value()}});
      ASSERT_TRUE(stopped.ok) << stopped.text;
    }
    EXPECT_TRUE(run.wait_until(has_exit));
    auto messages = run.messages();
    // A stop and the end of the agent could each report the end, so the count has to be exactly
    // one.
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(), is_exit), 1);
    EXPECT_EQ(*std::find_if(messages.begin(), messages.end(), is_exit),
              c.stop ? R"({"code":null,"type":"app.exit"})" : kExit0);
    EXPECT_EQ(call_command("claude_stop", {{"id", run.answer.value()}}).text,
              "that run has already finished");
    // A thread may finish shortly after the end message is sent, so the count gets time to fall.
    // It may also drop below the earlier one, hence "at most".
    EXPECT_TRUE(quenfold::testing::eventually([&] { return thread_count() <= threads; },
                                              std::chrono::seconds(10)))
        << thread_count() << " threads, " << threads << " before the run";
    if (c.daemon_survives) {
      EXPECT_FALSE(process_gone(daemon));
      // The run has left this daemon alone, so the test has to end it, or it would outlive the
      // test.
      kill(daemon, SIGKILL);
    } else {
      EXPECT_TRUE(process_ends(daemon));
    }
  }
}

// What happened, in the order it happened.
class Timeline {
 public:
  // Answers and messages may come from different threads, so the list is changed under the lock.
  void note(std::string what) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(what));
    changed_.notify_all();
  }
  bool wait_for(const std::string& what) {
    std::unique_lock lock(mutex_);
    // The condition looks through the whole list, so an event noted before the wait began still
    // counts. The result is false when the limit passes first.
    return changed_.wait_for(lock, test_limit(std::chrono::seconds(60)), [&] {
      return std::find(events_.begin(), events_.end(), what) != events_.end();
    });
  }
  // Hands out a copy, so the caller can search it without the lock while further events arrive.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// Notes each channel message as "message".
class TimelineSink : public shell::ChannelSink {
 public:
  explicit TimelineSink(std::shared_ptr<Timeline> timeline) : timeline_(std::move(timeline)) {}
  void deliver(uint64_t, json, shell::Seen seen) override {
    // Noted before the sender is told that the message was seen, so whatever the sender does next
    // comes later in the timeline.
    timeline_->note("message");
    if (seen) seen();
  }

 private:
  std::shared_ptr<Timeline> timeline_;
};

// Hands a call to the command table as the bridge does, noting its answer.
void dispatch(std::shared_ptr<Timeline> timeline, const std::string& name, json args,
              std::shared_ptr<shell::ChannelSink> sink = nullptr) {
  shell::Call call;
  call.name = name;
  call.args = std::move(args);
  call.window = "main";
  // Holds the sink by shared pointer, so it lives as long as the call may open a channel. Commands
  // that open none can leave it null.
  call.open_channel = [sink](uint64_t id) { return shell::Channel(id, sink); };
  // The outcome is part of the event's name: a refused run is noted as "claude_run failed", so a
  // wait for "claude_run ok" would run out.
  call.resolver = shell::Resolver(
      [timeline, name](bool ok, std::string) { timeline->note(name + (ok ? " ok" : " failed")); });
  // On failure this leaves only dispatch, not the test that called it.
  ASSERT_TRUE(app::invoke_handler(std::move(call)));
}

TEST_F(AgentRun, AnAgentSlowToReadItsPromptHoldsUpNoOtherCommand) {
  kAgent.scenario("slow-reader");
  auto timeline = std::make_shared<Timeline>();
  // 204800 bytes are more than the 65536 that a Linux pipe holds by default, so the prompt can't
  // be parked in one before the agent reads.
  json request = {{"prompt", std::string(200 * 1024, 'p')}, {"cwd", work().string()}};
  dispatch(timeline, "claude_run", {{"request", request}, {"onEvent", kChannel}},
           std::make_shared<TimelineSink>(timeline));
  // Sent from the same thread, right after the run. If the first dispatch waited for the agent,
  // this answer could not come first.
  dispatch(timeline, "browser_status", json::object());
  ASSERT_TRUE(timeline->wait_for("claude_run ok"));
  ASSERT_TRUE(timeline->wait_for("message"));
  auto events = timeline->events();
  // An event that is missing gets the list's length as its position, so a lost browser_status
  // answer fails both comparisons below.
  auto at = [&](const std::string& what) {
    return std::find(events.begin(), events.end(), what) - events.begin();
  };
  EXPECT_LT(at("browser_status ok"), at("claude_run ok"));
  EXPECT_LT(at("browser_status ok"), at("message"));
  auto records = kAgent.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["prompt"].get<std::string>().size(), 200u * 1024);
}

TEST_F(AgentRun, AnAgentThatNeverReadsItsPromptFailsTheRunAtTheLimit) {
  kAgent.scenario("no-reader");
  auto sink = std::make_shared<RecordingSink>();
  RunRequest request;
  // At 1 MiB, far more than a pipe holds by default, so writing can't finish while nobody reads.
  request.prompt = std::string(1024 * 1024, 'p');
  request.cwd = work().string();
  // Called directly instead of through the command table, to give the prompt a limit of half a
  // second.
  auto run = claude_run(request, shell::Channel(kChannelId, sink), std::chrono::milliseconds(500));
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error(), platform::OsError{ETIMEDOUT}.text());
  EXPECT_TRUE(sink->messages(kChannelId).empty());
}

TEST_F(AgentRun, StopOfAnIdThatNeverRanIsRefused) {
  // Fits an unsigned 32-bit id, whose maximum is 4294967295, but lies far beyond the ids that runs
  // numbered from one reach here. The refusal is the same as for a run that has ended.
  Answer stopped = call_command("claude_stop", {{"id", 4000000000u}});
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.text, "that run has already finished");
}

// ctest runs each test in a process of its own, so these are its first runs.
TEST_F(AgentRun, RegisteredRunsNumberFromOneAndARefusalTakesNoId) {
  AgentCall first = run_to_end({{"prompt", "one"}, {"cwd", work().string()}});
  AgentCall refused = run_to_end({{"prompt", "two"}, {"model", "-bad"}});
  AgentCall second = run_to_end({{"prompt", "three"}, {"cwd", work().string()}});
  ASSERT_TRUE(first.answer.ok && second.answer.ok && !refused.answer.ok);
  // In a process that runs further tests, earlier ones may have used up ids, so the absolute
  // number is checked only when this test runs alone.
  if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
    EXPECT_EQ(first.answer.text, "1");
  }
  // The refused run lies between the two, so a difference of one shows that it used no number.
  EXPECT_EQ(second.answer.value(), first.answer.value().get<uint32_t>() + 1);
}

}  // namespace
}  // namespace quenfold::claude
