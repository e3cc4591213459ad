#pragma once

// Starting, watching and ending child processes. Every child of the app starts
// here: from an argument vector (never a shell), in its own process group or
// session, with only the descriptors it is given. Waits and kills go through a
// pidfd, so a reused pid is never hit, and each child is reaped exactly once by
// its own Child (never waitpid(-1)).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "src/platform/os_error.h"
#include "src/platform/unique_fd.h"

namespace quenfold::platform {

// Where a standard stream of the child goes.
enum class Stdio {
  kNull,  // the null device
  kPipe,  // a pipe whose other end the Child hands out
};

enum class Isolation {
  kProcessGroup,  // own process group, same session (can still reach our terminal)
  kSession,       // own session (setsid): no controlling terminal is reachable
};

struct SpawnOptions {
  // The program file, used as given: no PATH search. Also the child's argv[0].
  std::filesystem::path program;
  // The arguments after argv[0].
  std::vector<std::string> args;
  // Working folder of the child; none keeps ours.
  std::optional<std::filesystem::path> cwd;
  // The child's whole environment as "NAME=value" entries; none inherits ours.
  std::optional<std::vector<std::string>> env;
  Stdio stdin_mode = Stdio::kNull;
  Stdio stdout_mode = Stdio::kPipe;
  Stdio stderr_mode = Stdio::kPipe;
  Isolation isolation = Isolation::kProcessGroup;
  // A terminal device opened as stdin, stdout and stderr in place of the three
  // modes above; with kSession it becomes the child's controlling terminal.
  std::optional<std::filesystem::path> terminal;
};

// How a reaped child ended: exactly one of the two is set.
struct ExitStatus {
  std::optional<int> code;    // it exited by itself with this code
  std::optional<int> signal;  // a signal ended it

  bool success() const { return code == 0; }
  bool operator==(const ExitStatus&) const = default;
};

// One started child. Thread-safe: one thread may wait while another kills.
// Dropping a Child that has not been reaped kills its tree and reaps it, so no
// zombie is ever left.
class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  pid_t pid() const;
  // Readable (POLLIN) once the child has exited; for callers that poll themselves.
  int pidfd() const;

  // Our ends of the pipes asked for in SpawnOptions; invalid when not a pipe or
  // already taken. Close the stdin end to give the child end-of-file.
  UniqueFd take_stdin();
  UniqueFd take_stdout();
  UniqueFd take_stderr();

  // The exit status when the child has exited (reaping it on the first such
  // call), none while it runs. Never blocks.
  Result<std::optional<ExitStatus>> try_wait();
  // As try_wait, waiting at most `timeout` for the exit.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
  // Waits for the exit and reaps.
  Result<ExitStatus> wait();

  // SIGKILL to the child, its process group, the members of the session it
  // leads and every descendant found through /proc (including those that
  // started a session of their own). The
  // tree is stopped first so that nobody forks past the kill. Then, also once
  // the child has been reaped, every other process of our user that holds one
  // of its pipes or its terminal (found through /proc/*/fd) is ended with its
  // tree: a daemon that left the tree would keep the readers waiting for
  // ever. Does not reap: call wait() afterwards.
  Result<void> kill_tree();

  struct State;

 private:
  friend Result<Child> spawn(const SpawnOptions& options);
  explicit Child(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Starts a child. The error is the one of the failed call (an exec failure
// such as a missing program or working folder comes back here too).
Result<Child> spawn(const SpawnOptions& options);

// SIGKILL to a process that is not our child and to all its descendants (for
// leftovers of an earlier run). Refuses ids that are not positive, above
// INT_MAX, or our own, with EINVAL.
Result<void> kill_process_tree(std::int64_t pid);

// SIGTERM to a process that is not our child, through a pidfd: a clean
// shut-down request that lets it end its own children. Same refusals as
// kill_process_tree.
Result<void> terminate_process(std::int64_t pid);

// This process's environment with `changes` applied: a value sets the
// variable, none removes it. For SpawnOptions::env.
std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& changes);

// How much run() keeps of each stream: the rest is read and dropped, so a
// tool's output takes no more memory however long it is.
inline constexpr size_t kRunStreamLimit = 200 * 1024;

// What run() saw of a child.
struct RunOutput {
  std::string out;  // raw bytes, the first kRunStreamLimit; may be invalid UTF-8
  std::string err;
  // The stream was longer than what it holds: its last character may be cut.
  bool out_cut = false;
  bool err_cut = false;
  // Set when the child ended by itself within the limit.
  std::optional<ExitStatus> status;
  // The child was still running at the limit and was killed, tree and all.
  bool timed_out = false;
  // All of `input` was written and the child's stdin closed (true without input).
  bool input_written = true;
};

// Runs a child to completion, collecting its stdout and stderr (the modes of
// `options` for those two are honoured), with `input` written to its stdin
// (the null device without input). At `limit` the tree is killed, with every
// process that holds the child's pipes. Output a leftover grandchild writes
// after the child's exit is not waited for.
Result<RunOutput> run(SpawnOptions options, std::chrono::milliseconds limit,
                      std::optional<std::string> input = std::nullopt);

// How long a child's output is still read once the child has ended: a
// process that left its tree may hold its pipe or terminal open for ever.
inline constexpr std::chrono::milliseconds kReadGraceAfterExit{250};

// Starts a thread that reads `fd` until end-of-file and calls `on_line` for
// each line, without its "\n" (a last line without one too), then `on_end`.
// Lines are unbounded. With `writer`, the reading also ends
// kReadGraceAfterExit after that child has ended, with what the pipe holds
// by then. The caller joins the thread.
std::thread read_lines(UniqueFd fd, std::function<void(std::string_view line)> on_line,
                       std::function<void()> on_end = {},
                       std::shared_ptr<const Child> writer = nullptr);

// The contents of /proc/<pid>/<name>, or none when the process is gone or the
// file can't be read. A process may end halfway through the read: that is an
// answer, never an exception.
std::optional<std::string> read_proc_file(pid_t pid, std::string_view name);

// Ignores SIGPIPE process-wide (a write to an exited child then fails with
// EPIPE instead of ending the app). Idempotent; spawn() and claim_instance()
// call it too.
// Children get the default disposition back.
void ignore_sigpipe();

}  // namespace quenfold::platform
