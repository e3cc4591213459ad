/*
 * Starts real shells and tools and checks how they are spawned, fed, read, waited for and killed.
 * Scripts built by shell() go either to spawn(), where the test drives the child itself, or to
 * run(), which feeds the input and returns output and status together. Scripts that start further
 * processes echo their pids; the tests read those from the pipe and then look at the processes
 * through /proc and pidfds, because wait() reaches only a direct child. Reading the pids first
 * also proves that the processes exist before anything is killed.
 */
#include "src/platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "src/platform/pidfd.h"
#include "support/test_limits.h"

namespace quenfold::platform {
namespace {

using quenfold::testing::test_limit;

using namespace std::chrono_literals;

// The script is one argument to -c, so the shell does all the parsing; options not set here keep
// their defaults, which a test may override before it spawns.
SpawnOptions shell(std::string script) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", std::move(script)};
  return options;
}

// Reads `count` lines from `fd`, blocking.
std::vector<std::string> read_line_values(int fd, size_t count) {
  std::vector<std::string> lines;
  std::string pending;
  char c;
  // One byte at a time, so nothing after the last wanted line is taken from the pipe. End of file
  // or an error ends the loop early: the caller gets fewer lines, and an unfinished one is
  // dropped.
  while (lines.size() < count && read(fd, &c, 1) == 1) {
    if (c == '\n') {
      lines.push_back(pending);
      pending.clear();
    } else {
      pending += c;
    }
  }
  return lines;
}

// Waits for a process that is not our child to end, through a pidfd of its own.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  UniqueFd fd(pidfd_open(pid, 0));
  // ESRCH means the process is already gone and reaped, which counts as ended; any other failure
  // counts as not ended.
  if (!fd) return errno == ESRCH;
  pollfd entry{fd.get(), POLLIN, 0};
  // A pidfd turns readable when its process terminates. A timeout gives 0 and an error -1, so both
  // come back as false.
  return poll(&entry, 1, static_cast<int>(test_limit(limit).count())) == 1;
}

// Fields are numbered from 1 as in proc(5): 5 is the process group, 6 the session. The process
// must still have a stat entry, since an empty line makes substr throw.
std::string stat_field(pid_t pid, int field) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(file, line);
  // The second field is the command name in parentheses and may itself hold spaces or parentheses,
  // so splitting starts after the last ")" and the space behind it.
  std::string rest = line.substr(line.rfind(')') + 2);
  // Placeholders for indexes 0 to 2, so that the first value split off, the state, lands at index
  // 3.
  std::vector<std::string> fields{"", "", ""};
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find(' ', start);
    if (end == std::string::npos) end = rest.size();
    fields.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return fields.at(field);
}

TEST(Process, KillTreeEndsGrandchildrenAlsoThoseInTheirOwnSession) {
  // A grandchild in the group, one that started its own session, and a child
  // of that one.
  auto child =
      spawn(shell("sleep 300 & echo $!;"
                  "setsid /bin/sh -c 'sleep 300 & echo $$; echo $!; wait' & wait"));
  ASSERT_TRUE(child) << child.error().text();
  UniqueFd out = child->take_stdout();
  // The order is fixed: the outer shell echoes its sleeper before it starts setsid, and the inner
  // shell then prints its own pid and that of its sleeper.
  std::vector<std::string> pids = read_line_values(out.get(), 3);
  ASSERT_EQ(pids.size(), 3u);
  pid_t in_group = std::stoi(pids[0]);
  pid_t session_leader = std::stoi(pids[1]);
  pid_t in_session = std::stoi(pids[2]);
  EXPECT_EQ(stat_field(session_leader, 6), pids[1]) << "the grandchild leads a session";
  // Its group is not the child's either, so a signal to the child's process group alone would miss
  // it.
  EXPECT_NE(stat_field(session_leader, 5), std::to_string(child->pid()));

  ASSERT_TRUE(child->kill_tree());
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  // None of the three is a direct child of the test, so their end is watched through pidfds
  // instead of wait().
  for (pid_t pid : {in_group, session_leader, in_session}) {
    EXPECT_TRUE(ends_within(pid, 10s)) << "pid " << pid << " survived";
  }
}

TEST(Process, ReapedOnceAndThenLeftAlone) {
  auto child = spawn(shell("exit 3"));
  ASSERT_TRUE(child);
  auto first = child->wait();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code, 3);
  // A second wait answers from what the first reaped instead of failing.
  auto again = child->try_wait();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, first);
  EXPECT_TRUE(child->kill_tree());
}

// Makes a new process take the pid of a reaped child (through ns_last_pid,
// which needs root) and checks that killing the old child leaves it alone.
TEST(Process, ReusedPidOfAReapedChildIsNotSignalled) {
  // Without write access the pid cannot be steered, so the test is skipped rather than failed.
  if (access("/proc/sys/kernel/ns_last_pid", W_OK) != 0) GTEST_SKIP() << "needs ns_last_pid";
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto old_child = spawn(shell("exit 0"));
    ASSERT_TRUE(old_child);
    ASSERT_TRUE(old_child->wait());
    {
      // The inner scope closes the stream, which flushes the number to the kernel before the next
      // spawn.
      std::ofstream last("/proc/sys/kernel/ns_last_pid");
      // The kernel continues from the last pid: with an old child 4242, writing 4241 makes 4242
      // the next candidate.
      last << old_child->pid() - 1;
    }
    // exec lets sleep replace the shell, so the process with the reused pid is the one that stays
    // alive.
    auto newcomer = spawn(shell("exec sleep 30"));
    ASSERT_TRUE(newcomer);
    if (newcomer->pid() != old_child->pid()) continue;  // another process took it
    ASSERT_TRUE(old_child->kill_tree());
    auto status = newcomer->wait_for(200ms);
    ASSERT_TRUE(status);
    EXPECT_FALSE(*status) << "the newcomer with the reused pid was killed";
    return;
  }
  GTEST_SKIP() << "could not make a pid be reused";
}

TEST(Process, WriteToAnExitedChildFailsWithoutEndingUs) {
  SpawnOptions options = shell("exit 0");
  options.stdin_mode = Stdio::kPipe;
  auto child = spawn(options);
  ASSERT_TRUE(child);
  UniqueFd in = child->take_stdin();
  // Waiting first makes sure the child's reading end is closed. Earlier, the single byte could
  // simply land in the pipe's buffer and the write would succeed.
  ASSERT_TRUE(child->wait());
  // With SIGPIPE at its default action this write would end the test process; getting -1 back
  // shows that the signal is not in the way.
  EXPECT_EQ(write(in.get(), "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
}

TEST(Process, RunReportsInputNotTakenWhenTheChildExitsFirst) {
  // 4 MiB is far more than a pipe's default buffer holds, so the input cannot all be written
  // unless the child reads it.
  auto output = run(shell("exit 0"), 10s, std::string(4 << 20, 'x'));
  ASSERT_TRUE(output);
  EXPECT_FALSE(output->input_written);
  EXPECT_EQ(output->status->code, 0);
}

TEST(Process, DescriptorsOfTheParentAreNotInherited) {
  // Opened deliberately without O_CLOEXEC, as a careless library might.
  UniqueFd leaked(open("/dev/null", O_RDONLY));
  ASSERT_TRUE(leaked);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  UniqueFd pipe_read(fds[0]), pipe_write(fds[1]);
  std::string script;
  // The shell echoes the number of each descriptor it finds open, so a failure names the one that
  // leaked.
  for (int fd : {leaked.get(), pipe_read.get(), pipe_write.get()}) {
    script += "[ -e /proc/self/fd/" + std::to_string(fd) + " ] && echo " + std::to_string(fd) + ";";
  }
  // This count also catches descriptors the loop above does not know about.
  script += "ls /proc/self/fd | wc -l";
  auto output = run(shell(script), test_limit(10s));
  ASSERT_TRUE(output);
  // Only ls's own 0, 1, 2 and its listing of the folder.
  EXPECT_EQ(output->out, "4\n");
}

TEST(Process, RunCollectsBothStreamsAndTheExitCode) {
  auto output = run(shell("echo out; echo err >&2; exit 7"), 10s);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->out, "out\n");
  EXPECT_EQ(output->err, "err\n");
  EXPECT_EQ(output->status, (ExitStatus{7, std::nullopt}));
  EXPECT_FALSE(output->timed_out);
  EXPECT_FALSE(output->out_cut || output->err_cut);
}

TEST(Process, RunKeepsTheFirst200KBOfEachStreamHoweverMuchIsWritten) {
  // 300 MB on each stream, read to its end and dropped past the first 200 KB.
  auto output = run(shell("yes out | head -c 300000000; yes err | head -c 300000000 >&2; exit 3"),
                    test_limit(120s));
  ASSERT_TRUE(output);
  EXPECT_EQ(output->status, (ExitStatus{3, std::nullopt}));
  // The same check for both streams, each with the word its `yes` repeats.
  for (auto [text, cut, word] : {std::tuple{&output->out, output->out_cut, "out\n"},
                                 std::tuple{&output->err, output->err_cut, "err\n"}}) {
    std::string expected;
    while (expected.size() < kRunStreamLimit) expected += word;
    // Whole words may overshoot the limit, so the expected text is cut to the exact size, possibly
    // in the middle of a word.
    expected.resize(kRunStreamLimit);
    EXPECT_EQ(text->size(), kRunStreamLimit);
    // Compared as a bool, so a mismatch prints the word and not two texts of the full limit.
    EXPECT_TRUE(*text == expected) << word;
    EXPECT_TRUE(cut);
  }
}

TEST(Process, RunPassesLargeInputThroughWhileReadingOutput) {
  std::string input;
  // About 2.3 MB: 200000 lines with 6 fixed characters each plus 1088890 digits. That overfills
  // the pipes both ways, so writing all of it before reading any output would deadlock with cat.
  for (int i = 0; i < 200000; ++i) input += "line " + std::to_string(i) + "\n";
  SpawnOptions options;
  options.program = "/bin/cat";
  auto output = run(options, 30s, input);
  ASSERT_TRUE(output);
  EXPECT_TRUE(output->input_written);
  // The output keeps its first bytes.
  EXPECT_EQ(output->out.size(), kRunStreamLimit);
  EXPECT_TRUE(output->out == input.substr(0, kRunStreamLimit));
}

TEST(Process, RunKillsAtTheLimit) {
  // The shell waits for its background sleeper, so only the limit can end this run.
  auto output = run(shell("echo started; sleep 300 & wait"), 300ms);
  ASSERT_TRUE(output);
  EXPECT_TRUE(output->timed_out);
  // A run stopped by the limit has no exit status, but the output read until then is kept.
  EXPECT_FALSE(output->status);
  EXPECT_EQ(output->out, "started\n");
}

TEST(Process, RunHonoursFolderAndEnvironment) {
  SpawnOptions options = shell("pwd; echo \"$QF_VALUE|$HOME\"");
  options.cwd = "/tmp";
  // The given list replaces the whole environment instead of adding to it, which is why $HOME
  // expands to nothing below.
  options.env = std::vector<std::string>{"QF_VALUE=set"};
  auto output = run(options, test_limit(10s));
  ASSERT_TRUE(output);
  EXPECT_EQ(output->out, "/tmp\nset|\n");
}

TEST(Process, EnvironmentWithSetsAndRemoves) {
  setenv("QF_KEEP", "kept", 1);
  setenv("QF_DROP", "dropped", 1);
  // A name paired with nullopt is removed, one with a value is set, and other variables such as
  // QF_KEEP pass through.
  auto env = environment_with({{"QF_DROP", std::nullopt}, {"QF_NEW", "new"}});
  // Exactly one match, so a variable listed twice fails too.
  auto has = [&](std::string entry) { return std::ranges::count(env, entry) == 1; };
  EXPECT_TRUE(has("QF_KEEP=kept"));
  EXPECT_TRUE(has("QF_NEW=new"));
  EXPECT_FALSE(has("QF_DROP=dropped"));
}

TEST(Process, SpawnFailuresComeBackAsOsErrors) {
  SpawnOptions missing;
  missing.program = "/nonexistent/tool";
  auto child = spawn(missing);
  ASSERT_FALSE(child);
  // The missing program is reported by spawn() itself, not through the exit code of a child that
  // could not exec.
  EXPECT_EQ(child.error().text(), "No such file or directory (os error 2)");

  SpawnOptions bad_folder = shell("true");
  bad_folder.cwd = "/nonexistent-folder";
  EXPECT_FALSE(spawn(bad_folder));
}

TEST(Process, IsolationGivesItsOwnGroupOrSession) {
  struct Case {
    Isolation isolation;
    bool own_session;
  };
  for (Case c : {Case{Isolation::kProcessGroup, false}, Case{Isolation::kSession, true}}) {
    SpawnOptions options = shell("exec sleep 30");
    options.isolation = c.isolation;
    options.stdout_mode = Stdio::kNull;
    auto child = spawn(options);
    ASSERT_TRUE(child);
    std::string pid = std::to_string(child->pid());
    // The child leads its own process group in both cases, since a new session also starts a new
    // group; only the session differs.
    EXPECT_EQ(stat_field(child->pid(), 5), pid);
    EXPECT_EQ(stat_field(child->pid(), 6) == pid, c.own_session);
  }
}

TEST(Process, ChildGetsTheDefaultSigpipeBack) {
  // An ignored signal stays ignored across exec, so the child would inherit this unless spawn()
  // puts the default back.
  ignore_sigpipe();
  // If SIGPIPE were still ignored, the shell would live on and echo "survived".
  auto output = run(shell("kill -PIPE $$; echo survived"), 10s);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->status->signal, SIGPIPE);
  EXPECT_EQ(output->out, "");
}

TEST(Process, WaitForTimesOutWhileTheChildRuns) {
  auto child = spawn(shell("exec sleep 30"));
  ASSERT_TRUE(child);
  auto status = child->wait_for(50ms);
  ASSERT_TRUE(status);
  // Two layers: the outer result says the waiting worked, and the empty inner value says that the
  // child is still running.
  EXPECT_FALSE(*status);
  // Dropping it kills and reaps it.
}

TEST(Process, KillProcessTreeRefusesIdsThatAreNotAProcessOfOthers) {
  for (std::int64_t pid :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{getpid()}, std::int64_t{INT_MAX} + 1}) {
    // To kill(2), 0 means the caller's own group and -1 every process it may signal. The test's
    // own pid would end the test, and INT_MAX + 1 does not fit a pid_t.
    auto result = kill_process_tree(pid);
    ASSERT_FALSE(result) << pid;
    EXPECT_EQ(result.error().code, EINVAL);
  }
}

TEST(Process, KillProcessTreeOfAProcessStartedElsewhere) {
  // Started by a child of ours that then exits, so the sleeper is nobody's
  // child we hold.
  auto output = run(shell("setsid sleep 300 >/dev/null 2>&1 & echo $!"), test_limit(10s));
  ASSERT_TRUE(output);
  pid_t pid = std::stoi(output->out);
  ASSERT_TRUE(kill_process_tree(pid));
  EXPECT_TRUE(ends_within(pid, 10s));
}

// A daemon that left the tree and its session, holding the child's output.
pid_t daemon_of(Child& child) {
  UniqueFd out = child.take_stdout();
  std::vector<std::string> pid = read_line_values(out.get(), 1);
  // 0 stands for "no pid was printed", which the caller's check for a positive pid turns into a
  // failure.
  return pid.empty() ? 0 : std::stoi(pid[0]);
}

TEST(Process, KillTreeAlsoEndsWhatHoldsTheChildsPipes) {
  // The subshell exits after its echo, so the sleeper loses the parent link that would lead to it
  // from our child.
  auto child = spawn(shell("( setsid sleep 4322 & echo $! ); exec sleep 300"));
  ASSERT_TRUE(child);
  pid_t daemon = daemon_of(*child);
  ASSERT_GT(daemon, 0);
  // Once it has left our tree's group and session, only what it holds leads to it.
  ASSERT_TRUE(quenfold::testing::eventually(
      [&] { return stat_field(daemon, 6) == std::to_string(daemon); }, 10s));
  ASSERT_TRUE(child->kill_tree());
  EXPECT_EQ(child->wait()->signal, SIGKILL);
  EXPECT_TRUE(ends_within(daemon, 10s));
}

TEST(Process, ReadLinesEndsShortlyAfterItsWriterWhateverStillHoldsThePipe) {
  // The sleeper inherits the pipe's writing end, so end of file does not come when the shell
  // exits.
  auto spawned = spawn(shell("( setsid sleep 4323 & echo $! ); echo last"));
  ASSERT_TRUE(spawned);
  // Shared, because the reader gets the child as well while the test still needs it for the last
  // wait().
  auto child = std::make_shared<Child>(std::move(*spawned));
  std::vector<std::string> lines;
  bool ended = false;
  std::thread reader = read_lines(
      child->take_stdout(), [&](std::string_view line) { lines.emplace_back(line); },
      [&] { ended = true; }, child);
  // Joining comes before any look at lines and ended: the callbacks fill them without a lock.
  reader.join();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "last");
  EXPECT_TRUE(ended);
  pid_t daemon = std::stoi(lines[0]);
  EXPECT_FALSE(ends_within(daemon, 0ms)) << "the daemon is left alone";
  // The daemon would otherwise outlive the test by more than an hour.
  EXPECT_TRUE(kill_process_tree(daemon));
  EXPECT_TRUE(ends_within(daemon, 10s));
  EXPECT_EQ(child->wait()->code, 0);
}

TEST(Process, ReadLinesSplitsAndReportsTheEnd) {
  auto child = spawn(shell("printf 'a\\n\\nb\\nlast'"));
  ASSERT_TRUE(child);
  std::vector<std::string> lines;
  bool ended = false;
  std::thread reader = read_lines(
      child->take_stdout(), [&](std::string_view line) { lines.emplace_back(line); },
      [&] { ended = true; });
  reader.join();
  // The empty line is reported as a line of its own, and so is the last one although no newline
  // ends it.
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b", "last"}));
  EXPECT_TRUE(ended);
  EXPECT_EQ(child->wait()->code, 0);
}

}  // namespace
}  // namespace quenfold::platform
