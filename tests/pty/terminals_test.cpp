/*
 * Drives real shells through the pty calls and checks what they send back on a recording channel.
 * The fixture gives each test a temporary HOME and each terminal opened through it a fresh channel
 * id. A terminal id addresses the pty calls, while the channel id finds the output and the final
 * "__EXIT__" message in the shared sink. Output arrives while the test runs on, so tests wait for
 * a marker in it before they look further. Teardown closes the terminals and waits for their exits
 * before the folder is removed.
 */
#include "src/pty/terminals.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "src/main/command_table.h"
#include "src/platform/process.h"
#include "src/shell/bridge.h"
#include "support/recording_channel.h"
#include "support/test_limits.h"

namespace quenfold::pty {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using quenfold::testing::RecordingSink;

class TerminalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into its argument, so this has to be a writable array.
    char pattern[] = "/tmp/quenfold-pty-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home = pattern;
    // HOME belongs to the whole process, so the value from before the test is kept for TearDown to
    // put back.
    if (const char* old = getenv("HOME")) old_home = old;
    setenv("HOME", home.c_str(), 1);
  }
  void TearDown() override {
    close_all_terminals();
    // The wait has to come before the folder is removed, as a shell that still runs could write
    // into it.
    for (uint64_t id : opened) sink->wait_for_exit(id);
    if (old_home) setenv("HOME", old_home->c_str(), 1);
    fs::remove_all(home);
  }

  // Opens a terminal on a fresh channel; answers the channel id and the
  // terminal id (0 when the open failed, with the text in `error`).
  struct Opened {
    uint64_t channel = 0;
    uint32_t id = 0;
    std::string error;
  };
  Opened open(std::optional<std::string> run = std::nullopt,
              std::optional<std::string> cwd = std::nullopt, uint16_t cols = 80,
              uint16_t rows = 24) {
    Opened o;
    o.channel = ++next_channel;
    auto answer = pty_open(cwd, cols, rows, run, shell::Channel(o.channel, sink));
    if (answer) {
      o.id = answer->get<uint32_t>();
      // Only terminals that did open are listed. A refused open sends no exit, and teardown would
      // wait for it in vain.
      opened.push_back(o.channel);
    } else {
      o.error = answer.error();
    }
    return o;
  }
  // Types a command line whose output carries a marker the typed echo does
  // not: `$((...))` shows as itself in the echo, as the number in the output.
  void type(const Opened& o, const std::string& line) {
    // The carriage return is what the Enter key sends. A failed ASSERT leaves only this helper,
    // and the calling test goes on.
    ASSERT_TRUE(pty_write(o.id, line + "\r").has_value());
  }
  std::string output(const Opened& o) { return sink->output(o.channel); }

  fs::path home;
  std::optional<std::string> old_home;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::vector<uint64_t> opened;
  // Static, so the numbering goes on from test to test and no two opens made through the fixture
  // share a channel id.
  inline static uint64_t next_channel = 0;
};

TEST_F(TerminalsTest, RunsTheFirstLineAndEndsWithOneExitAfterExit) {
  Opened t = open("echo hi");
  ASSERT_NE(t.id, 0u) << t.error;
  // The echo of the typed line, then (after the shell's mode switches) its output.
  ASSERT_TRUE(sink->wait([&] {
    std::string text = output(t);
    size_t typed = text.find("echo hi\r\n");
    // "echo hi\r\n" is 9 characters long, so this search starts behind the echo. The echo itself
    // ends in "hi\r\n" and would otherwise pass for the output.
    return typed != std::string::npos && text.find("hi\r\n", typed + 9) != std::string::npos;
  })) << output(t);
  type(t, "exit");
  ASSERT_TRUE(sink->wait_for_exit(t.channel));
  // The output thread removed the terminal before its last message.
  EXPECT_EQ(pty_write(t.id, "x").error(), "the terminal is closed");
  EXPECT_EQ(pty_resize(t.id, 10, 10).error(), "the terminal is closed");
  auto messages = sink->messages(t.channel);
  EXPECT_EQ(messages.back(), "__EXIT__");
  EXPECT_EQ(sink->exits(t.channel), 1u);
  // Each message before the last must be base64 text; the exit marker, with its underscores, could
  // not pass this check.
  for (size_t i = 0; i + 1 < messages.size(); ++i) {
    ASSERT_TRUE(messages[i].is_string());
    std::string text = messages[i];
    // (8192 + 2) / 3 is 8192 / 3 rounded up, 2731, and times 4 gives 10924: the base64 length of
    // 8192 bytes, the most one message may carry.
    EXPECT_LE(text.size(), (8192 + 2) / 3 * 4);
    EXPECT_EQ(
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
        std::string::npos);
  }
}

TEST_F(TerminalsTest, SizesAreRaisedToTwoAndReachStty) {
  struct Case {
    uint16_t cols, rows;
    std::string expected;  // what `stty size` prints: rows, then columns
  };
  // Values below 2 come back as 2, each field on its own; the others pass unchanged, up to the
  // largest uint16_t.
  const Case cases[] = {{0, 1, "2 2"}, {1, 0, "2 2"}, {132, 43, "43 132"}, {65535, 3, "3 65535"}};
  // Opening with 0 by 1 checks the raising in pty_open; the loop below checks the same rule in
  // pty_resize.
  Opened t = open(std::nullopt, std::nullopt, 0, 1);
  ASSERT_NE(t.id, 0u) << t.error;
  type(t, "echo \"<$(stty size)>$((1+1))\"");
  ASSERT_TRUE(sink->wait_for_output(t.channel, "<2 2>2")) << output(t);
  // Each case gets its own number, 11 to 14. The first two cases both expect "2 2", and without
  // the number the first answer would satisfy the second wait.
  int marker = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ASSERT_TRUE(pty_resize(t.id, c.cols, c.rows).has_value());
    ++marker;
    type(t, "echo \"<$(stty size)>$((" + std::to_string(marker) + "+0))\"");
    EXPECT_TRUE(sink->wait_for_output(t.channel, "<" + c.expected + ">" + std::to_string(marker)))
        << output(t);
  }
}

TEST_F(TerminalsTest, ShellEnvironmentSetsTermAndDropsAgentVariables) {
  const char* dropped[] = {"AI_AGENT",
                           "CLAUDECODE",
                           "CLAUDE_PID",
                           "CLAUDE_CODE_",
                           "CLAUDE_CODE_ENTRY",
                           "CLAUDE_AGENT_SDK_",
                           "CLAUDE_AGENT_SDK_VERSION"};
  // Near misses of the dropped names: one lacks the last underscore, one has a letter more, and
  // one is in lower case. They must get through to the shell.
  const char* kept[] = {"CLAUDE_AGENT_SDK", "AI_AGENTS", "claudecode"};
  for (const char* name : dropped) setenv(name, "1", 1);
  for (const char* name : kept) setenv(name, "1", 1);
  // TERM and QUENFOLD_SYNC get other values here, so the ones expected below can't simply be
  // inherited from the test process.
  setenv("TERM", "dumb", 1);
  setenv("QUENFOLD_SYNC", "0", 1);
  Opened t = open("env > \"$HOME/env.txt\"; echo done-$((6*7))");
  // The variables go before the first ASSERT, so that a failure doesn't leave them to later tests.
  // This relies on the shell's environment being fixed once open has returned.
  for (const char* name : dropped) unsetenv(name);
  for (const char* name : kept) unsetenv(name);
  unsetenv("QUENFOLD_SYNC");
  ASSERT_NE(t.id, 0u) << t.error;
  // The marker is printed by the command after `env`, so env.txt is complete once it shows.
  ASSERT_TRUE(sink->wait_for_output(t.channel, "done-42")) << output(t);

  std::set<std::string> lines;
  std::ifstream file(home / "env.txt");
  for (std::string line; std::getline(file, line);) lines.insert(line);
  EXPECT_TRUE(lines.contains("TERM=xterm-256color"));
  EXPECT_TRUE(lines.contains("COLORTERM=truecolor"));
  EXPECT_TRUE(lines.contains("QUENFOLD_SYNC=1"));
  EXPECT_TRUE(lines.contains("HOME=" + home.string()));
  for (const char* name : dropped) EXPECT_FALSE(lines.contains(std::string(name) + "=1")) << name;
  for (const char* name : kept) EXPECT_TRUE(lines.contains(std::string(name) + "=1")) << name;
}

TEST_F(TerminalsTest, StartsInTheAskedFolderElseHome) {
  fs::create_directory(home / "site");
  struct Case {
    std::optional<std::string> cwd;
    fs::path expected;
  };
  // A folder that is missing, an empty text and no folder at all each fall back to HOME.
  const Case cases[] = {
      {(home / "site").string(), home / "site"},
      {(home / "missing").string(), home},
      {"", home},
      {std::nullopt, home},
  };
  int marker = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd.value_or("<none>"));
    ++marker;
    Opened t = open("echo \"[$(pwd)][$PWD]\"$((" + std::to_string(marker) + "+0))", c.cwd);
    ASSERT_NE(t.id, 0u) << t.error;
    std::string shown = "[" + c.expected.string() + "]";
    // The folder must show twice, once from `pwd` and once from $PWD. For the first case the
    // awaited text is the path of "site" in brackets, twice, followed by 101.
    EXPECT_TRUE(sink->wait_for_output(t.channel, shown + shown + std::to_string(marker)))
        << output(t);
    pty_close(t.id);
  }
  // Without HOME there is nothing to fall back to, so an open that names no folder fails. One that
  // names an existing folder still works, which shows that HOME isn't needed then.
  unsetenv("HOME");
  EXPECT_EQ(open().error, "no folder to open the terminal in");
  Opened asked = open("echo $((2+3))", (home / "site").string());
  EXPECT_NE(asked.id, 0u) << asked.error;
}

TEST_F(TerminalsTest, AtMostEightAreOpenAndClosingMakesRoom) {
  std::vector<Opened> terminals;
  for (int i = 0; i < 8; ++i) {
    terminals.push_back(open());
    ASSERT_NE(terminals.back().id, 0u) << terminals.back().error;
  }
  // Ids must rise with each open, so a later terminal can't be mistaken for an earlier one in this
  // run.
  for (size_t i = 1; i < terminals.size(); ++i) {
    EXPECT_GT(terminals[i].id, terminals[i - 1].id);
  }
  Opened refused = open();
  EXPECT_EQ(refused.error, "too many terminals open");
  // A refused open must leave its channel silent, without even an exit message.
  EXPECT_TRUE(sink->messages(refused.channel).empty());

  EXPECT_EQ(pty_close(terminals[3].id).value(), nullptr);
  // Room is made by the time pty_close returns. The new terminal is opened without waiting for the
  // closed one's exit, which is checked only at the end.
  Opened again = open("echo $((20+1))");
  ASSERT_NE(again.id, 0u) << again.error;
  EXPECT_EQ(again.id, terminals.back().id + 1);  // refusals take no id
  EXPECT_TRUE(sink->wait_for_output(again.channel, "21"));
  EXPECT_TRUE(sink->wait_for_exit(terminals[3].channel));
}

// Processes (not zombies) whose session is `session`; with `command`, only
// those running it.
std::vector<pid_t> session_members(pid_t session, const std::string& command = "") {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    // Processes are the entries of /proc whose names are all digits; others, such as "self", are
    // skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may hold spaces and parentheses itself, so it is
    // taken from the first '(' to the last ')'. In "12 (a) b) S 1 12 12" the name is "a) b", and
    // the fields start two characters behind the last ')'. A process that ended during the scan
    // gives an empty text and is skipped.
    size_t close = stat.rfind(')');
    size_t open = stat.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    if (!command.empty() && stat.substr(open + 1, close - open - 1) != command) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t ppid, pgrp, sid;
    if (!(fields >> state >> ppid >> pgrp >> sid)) continue;
    if (sid == session && state != "Z") found.push_back(std::stoi(name));
  }
  return found;
}

TEST_F(TerminalsTest, CloseKillsEveryProcessOfTheShellsSession) {
  Opened t = open();
  ASSERT_NE(t.id, 0u) << t.error;
  // A background job, an orphaned one that left the shell's tree, and a
  // foreground job.
  type(t, "echo sid=$$-$((0+0)); sleep 1000 & (sleep 1001 &); sleep 1002");
  ASSERT_TRUE(sink->wait_for_output(t.channel, "-0\r\n")) << output(t);
  std::string text = output(t);
  // The typed echo holds "sid=$$", which has no number in it. Searching backward from the first
  // "-0\r\n", which only the output has, finds the "sid=" with the shell's pid. That pid is also
  // the session id, as the shell leads its session.
  size_t at = text.rfind("sid=", text.find("-0\r\n"));
  ASSERT_NE(at, std::string::npos);
  pid_t session = std::stoi(text.substr(at + 4));
  // The shell and its three sleeps. Forked subshells come and go on the way,
  // so wait for the sleeps themselves.
  auto settled = [&] {
    return session_members(session, "sleep").size() == 3 && session_members(session).size() == 4;
  };
  ASSERT_TRUE(quenfold::testing::eventually(settled, 10s))
      << session_members(session).size() << " processes in the session";

  EXPECT_EQ(pty_close(t.id).value(), nullptr);
  ASSERT_TRUE(sink->wait_for_exit(t.channel));
  // Killed processes leave /proc once reaped, which a loaded machine does later.
  EXPECT_TRUE(quenfold::testing::eventually([&] { return session_members(session).empty(); }, 10s));
  EXPECT_EQ(sink->messages(t.channel).back(), "__EXIT__");
  EXPECT_EQ(sink->exits(t.channel), 1u);
  // Closing a terminal that is already gone succeeds again and answers null, while writing to it
  // is an error.
  EXPECT_EQ(pty_close(t.id).value(), nullptr);
  EXPECT_EQ(pty_write(t.id, "x").error(), "the terminal is closed");
}

bool is_running(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  // A zombie counts as ended. So does a pid without a stat file, since the text is then empty and
  // has no ')'.
  return close != std::string::npos && stat.substr(close + 2, 1) != "Z";
}

TEST_F(TerminalsTest, CloseEndsWhatLeftTheSessionButHoldsTheTerminal) {
  // setsid moves the sleep into a session of its own, so a search by the shell's session would
  // miss it. It still holds the terminal through the streams it inherited.
  Opened t = open("(setsid sleep 1000 & echo \"pid=$!-$((0+0))\")");
  ASSERT_NE(t.id, 0u) << t.error;
  ASSERT_TRUE(sink->wait_for_output(t.channel, "-0\r\n")) << output(t);
  std::string text = output(t);
  pid_t detached = std::stoi(text.substr(text.rfind("pid=", text.find("-0\r\n")) + 4));
  ASSERT_TRUE(is_running(detached));

  EXPECT_EQ(pty_close(t.id).value(), nullptr);
  ASSERT_TRUE(sink->wait_for_exit(t.channel));
  EXPECT_TRUE(quenfold::testing::eventually([&] { return !is_running(detached); }, 10s));
  EXPECT_EQ(sink->exits(t.channel), 1u);
  EXPECT_EQ(sink->messages(t.channel).back(), "__EXIT__");
}

TEST_F(TerminalsTest, AShellThatEndsLeavesItsDetachedDaemonAlone) {
  // Here the shell ends by itself and pty_close is not called. What left the session must then
  // live on, unlike after a close.
  Opened t = open("(setsid sleep 1001 & echo \"pid=$!-$((0+0))\"); exit");
  ASSERT_NE(t.id, 0u) << t.error;
  // The end comes although the daemon still holds the terminal.
  ASSERT_TRUE(sink->wait_for_exit(t.channel)) << output(t);
  std::string text = output(t);
  size_t marker = text.find("-0\r\n");
  ASSERT_NE(marker, std::string::npos) << text;
  pid_t daemon = std::stoi(text.substr(text.rfind("pid=", marker) + 4));
  EXPECT_TRUE(is_running(daemon));
  EXPECT_EQ(pty_write(t.id, "x").error(), "the terminal is closed");
  EXPECT_EQ(sink->exits(t.channel), 1u);
  // The terminal is no longer open, so closing all of them must not reach the daemon either.
  close_all_terminals();
  EXPECT_TRUE(is_running(daemon));
  // Nothing else ends the daemon, so the test does it; otherwise the sleep would outlive the test.
  EXPECT_TRUE(platform::kill_process_tree(daemon).has_value());
}

TEST_F(TerminalsTest, ALongFirstLineArrivesWhole) {
  // 10,000 bytes, past the kernel's 4,095-byte line limit of canonical mode.
  std::string tail = "; echo len=${#x}";
  // The tail has 16 characters and "x=" has 2, which leaves 9982 letters, so the shell must print
  // "len=9982". The echo shows "${#x}" in place of the number and can't match.
  std::string run = "x=" + std::string(10000 - 2 - tail.size(), 'a') + tail;
  ASSERT_EQ(run.size(), 10000u);
  Opened t = open(run);
  ASSERT_NE(t.id, 0u) << t.error;
  EXPECT_TRUE(sink->wait_for_output(t.channel, "len=" + std::to_string(10000 - 2 - tail.size())))
      << output(t).substr(0, 200);
}

TEST_F(TerminalsTest, WritesDoNotWaitForAProgramThatDoesNotRead) {
  Opened t = open("sleep 1000");
  ASSERT_NE(t.id, 0u) << t.error;
  // Far more than the terminal's input buffer holds.
  std::string block(64 * 1024, 'z');
  // 16 blocks of 64 KiB make 1 MiB that `sleep` never reads. A pty_write that waited for the
  // terminal to take it would hang here. The close below must also work with input still pending.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(pty_write(t.id, block).has_value());
  EXPECT_EQ(pty_close(t.id).value(), nullptr);
  EXPECT_TRUE(sink->wait_for_exit(t.channel));
}

TEST_F(TerminalsTest, CloseAllEndsEveryTerminal) {
  std::vector<Opened> terminals;
  for (int i = 0; i < 3; ++i) {
    terminals.push_back(open("echo $((30+" + std::to_string(i) + "))"));
    ASSERT_NE(terminals.back().id, 0u);
    // Waiting for 30, 31 and 32 makes sure that each shell is up and running before all are
    // closed.
    ASSERT_TRUE(sink->wait_for_output(terminals.back().channel, std::to_string(30 + i)));
  }
  close_all_terminals();
  for (const auto& t : terminals) {
    EXPECT_EQ(pty_write(t.id, "x").error(), "the terminal is closed");
    EXPECT_TRUE(sink->wait_for_exit(t.channel));
    EXPECT_EQ(sink->exits(t.channel), 1u);
  }
  close_all_terminals();  // nothing left: does nothing
}

TEST_F(TerminalsTest, TheCommandTableDecodesPtyOpenAndAnswersTheId) {
  auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto future = promise->get_future();
  shell::Call call;
  call.name = "pty_open";
  call.args = json{{"cols", 80},
                   {"rows", 24},
                   {"run", "echo $((7*6))"},
                   {"cwd", nullptr},
                   {"onOutput", {{"__channel__", 77u}}}};
  call.window = "main";
  // Stands in for the page's side of the bridge: the channel id from the arguments, 77, is bound
  // to the recording sink.
  call.open_channel = [this](uint64_t id) { return shell::Channel(id, sink); };
  call.resolver = shell::Resolver([promise](bool ok, std::string text) {
    promise->set_value({ok, std::move(text)});
  });
  shell::Bridge bridge(&app::invoke_handler);
  bridge.dispatch(std::move(call));
  // The answer may come after dispatch has returned. The limit turns an answer that never comes
  // into a failure instead of a hang.
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  auto [ok, text] = future.get();
  ASSERT_TRUE(ok) << text;
  json id = json::parse(text);
  ASSERT_TRUE(id.is_number_unsigned()) << text;
  // This terminal didn't come through the fixture's open, so its channel is added by hand for
  // teardown to wait on its exit.
  opened.push_back(77);
  EXPECT_TRUE(sink->wait_for_output(77, "42")) << sink->output(77);
  EXPECT_EQ(pty_close(id.get<uint32_t>()).value(), nullptr);
}

}  // namespace
}  // namespace quenfold::pty
