/*
 * Runs the agent as a child process, feeds it a prompt and streams what it prints to a channel.
 * claude_run turns the request into arguments, spawns the child, writes the prompt to its input,
 * enters the run in a shared table and hands the two output pipes to reader threads. The standard
 * output reader closes the run: it reaps the child, removes the table entry and sends the end
 * message. claude_stop just finds the child by id and kills it, so a stopped run ends along the
 * same path as one that finishes by itself. The table is guarded by a mutex because these calls
 * and the readers run on different threads.
 */
#include "src/claude/agent_run.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "src/claude/agent_program.h"
#include "src/claude/cli_text.h"
#include "src/common/text.h"
#include "src/platform/folders.h"
#include "src/platform/io.h"
#include "src/platform/os_error.h"
#include "src/platform/process.h"

namespace quenfold::claude {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Matched exactly and with case, so "plan" passes and "Plan" is refused; run_arguments turns down
// a mode that is not listed here before a process exists.
constexpr std::string_view kPermissionModes[] = {"plan", "acceptEdits", "default", "dontAsk"};

// The runs still going: id to the agent's process, which stop kills through
// its pidfd. An entry lives until the output reader has reaped the process.
class RunTable {
 public:
  static RunTable& get() {
    // Lives as long as the process: threads still running at exit may use it.
    static auto* table = new RunTable;
    return *table;
  }
  // fetch_add gives the value from before the increment, so the first id is 1. The counter is
  // atomic and needs no lock.
  uint32_t next_id() { return counter_.fetch_add(1); }
  void insert(uint32_t id, std::shared_ptr<platform::Child> child) {
    std::lock_guard lock(mutex_);
    runs_[id] = std::move(child);
  }
  // Hands out a shared reference, so the child stays valid for the caller even when the reader
  // erases the entry right after the lock is released. An unknown id gives null.
  std::shared_ptr<platform::Child> find(uint32_t id) {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(id);
    return it == runs_.end() ? nullptr : it->second;
  }
  // Both callers still hold a reference of their own, so dropping the table's does not run the
  // child's destructor under the lock.
  void erase(uint32_t id) {
    std::lock_guard lock(mutex_);
    runs_.erase(id);
  }

 private:
  std::atomic<uint32_t> counter_{1};
  std::mutex mutex_;
  std::map<uint32_t, std::shared_ptr<platform::Child>> runs_;
};

// Checks the alphabet and a length of 1 to 64, not the grouping of a UUID.
bool is_session_id(std::string_view value) {
  return !value.empty() && value.size() <= 64 &&
         std::all_of(value.begin(), value.end(), [](char c) {
           // The cast matters: a byte from 0x80 up may be a negative char, for which isxdigit is
           // undefined.
           return std::isxdigit(static_cast<unsigned char>(c)) || c == '-';
         });
}

// An empty name passes, since all_of is true for an empty range, and so does a leading hyphen;
// run_arguments therefore calls check_cli_arg first. "abc-1.2[x]" passes, "a b" does not.
bool is_model_name(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
           c == '[' || c == ']';
  });
}

// Writes all of `bytes`, giving up with ETIMEDOUT's text when the reader has
// not taken them by `limit`.
std::expected<void, std::string> write_within(int fd, std::string_view bytes,
                                              std::chrono::milliseconds limit) {
  // Without O_NONBLOCK a full pipe would block in write and the limit could not be kept. The flags
  // are read first so that the others stay set.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(platform::last_os_error().text());
  }
  // One deadline covers the whole text, so a slow reader gains no time by taking it in small
  // pieces.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!bytes.empty()) {
    ssize_t n = platform::retry_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n >= 0) {
      // A write may take just a part: of 100,000 bytes a pipe may accept 65,536, and the loop goes
      // on with the remaining 34,464.
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno != EAGAIN) return std::unexpected(platform::last_os_error().text());
    // Rounded up, because 0.4 ms left would truncate to 0 and count as expired; as 1 ms it is
    // still waited for.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(platform::OsError{ETIMEDOUT}.text());
    pollfd entry{fd, POLLOUT, 0};
    // A timeout or an interrupted poll is no error here: the loop tries the write once more, and
    // the deadline check above decides.
    if (::poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      return std::unexpected(platform::last_os_error().text());
    }
  }
  return {};
}

// Reads the agent's standard error; each line becomes an "app.stderr" message.
// Both readers end a moment after the agent, whoever else holds its pipes.
std::thread start_stderr_reader(platform::UniqueFd fd, shell::Channel channel,
                                std::shared_ptr<const platform::Child> child) {
  // Shared, so copies of the callback use one stopped state. Each stream has its own filter: a bad
  // line on standard error does not silence standard output.
  auto filter = std::make_shared<LineFilter>();
  return platform::read_lines(
      std::move(fd),
      [filter, channel](std::string_view line) {
        if (auto kept = filter->pass(line)) {
          channel.send(make_run_event("app.stderr", json{{"text", std::string(*kept)}}));
        }
      },
      {}, std::move(child));
}

// Reads the agent's standard output, forwarding each line unchanged; at its
// end reaps the agent, drops the run from the table and sends the end message.
std::thread start_stdout_reader(platform::UniqueFd fd, shell::Channel channel, uint32_t id,
                                std::shared_ptr<platform::Child> child) {
  auto filter = std::make_shared<LineFilter>();
  return platform::read_lines(
      std::move(fd),
      [filter, channel](std::string_view line) {
        // The line travels as a JSON string and is not parsed here, so the receiver decodes it.
        if (auto kept = filter->pass(line)) channel.send(json(std::string(*kept)));
      },
      [channel, id, child] {
        // The order counts. The entry stays until the process is reaped, so a stop can still find
        // it, and the end message goes last, so whoever receives it finds the run gone from the
        // table.
        auto status = child->wait();
        RunTable::get().erase(id);
        json code = nullptr;
        // The code stays null when the wait fails or the status carries no exit code.
        if (status && status->code) code = *status->code;
        channel.send(make_run_event("app.exit", json{{"code", code}}));
      },
      child);
}

}  // namespace

// The result is a view into `line`, so it must be used or copied before that buffer changes. One
// carriage return is removed at most, and other white space around the text is kept.
std::optional<std::string_view> LineFilter::pass(std::string_view line) {
  if (stopped_) return std::nullopt;
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!is_valid_utf8(line)) {
    stopped_ = true;
    return std::nullopt;
  }
  if (is_blank(line)) return std::nullopt;
  return line;
}

// Each value is checked before it is appended. A request with just resume "ab-1" and model "m"
// gives the fixed five arguments, then --resume ab-1 --model m.
std::expected<std::vector<std::string>, std::string> run_arguments(const RunRequest& request) {
  std::vector<std::string> args = {"-p", "--output-format", "stream-json", "--verbose",
                                   "--include-partial-messages"};
  if (request.chrome) args.push_back("--chrome");
  if (const auto& resume = request.resume) {
    if (!is_session_id(*resume)) {
      return std::unexpected(fmt::format("invalid session id: {}", quoted_form(*resume)));
    }
    args.insert(args.end(), {"--resume", *resume});
  }
  if (const auto& mode = request.permission_mode) {
    if (std::find(std::begin(kPermissionModes), std::end(kPermissionModes), *mode) ==
        std::end(kPermissionModes)) {
      return std::unexpected(fmt::format("permission mode not allowed: {}", quoted_form(*mode)));
    }
    args.insert(args.end(), {"--permission-mode", *mode});
  }
  if (const auto& model = request.model) {
    QUENFOLD_TRY(check_cli_arg(*model, "model"));
    if (!is_model_name(*model)) {
      return std::unexpected(fmt::format("invalid model: {}", quoted_form(*model)));
    }
    args.insert(args.end(), {"--model", *model});
  }
  if (const auto& addition = request.append_system_prompt) {
    // check_cli_arg is not used here because it refuses line breaks, which an added prompt may
    // well hold.
    if (is_blank(*addition)) return std::unexpected("the system prompt addition is empty");
    args.insert(args.end(), {"--append-system-prompt", *addition});
  }
  if (const auto& mcp = request.mcp_config) {
    QUENFOLD_TRY(check_cli_arg(*mcp, "MCP config"));
    args.insert(args.end(), {"--mcp-config", *mcp});
  }
  // One flag, then one argument per tool: "Read" and "Edit" give --allowedTools Read Edit. The
  // check refuses a leading hyphen, so no entry reads as another option.
  if (!request.allowed_tools.empty()) {
    args.push_back("--allowedTools");
    for (const auto& tool : request.allowed_tools) {
      QUENFOLD_TRY(check_cli_arg(tool, "tool"));
      args.push_back(tool);
    }
  }
  return args;
}

std::string make_run_event(std::string_view kind, const json& data) {
  json event = {{"type", kind}};
  // Copied after "type" is set, so a "type" key in `data` would replace `kind`.
  for (const auto& [key, value] : data.items()) event[key] = value;
  // By default dump throws on a string that is not UTF-8; with replace the bad bytes become U+FFFD
  // and the event still goes out.
  return event.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The request is checked before anything is created, so a refused one leaves no folder and no
// process behind.
std::expected<uint32_t, std::string> claude_run(RunRequest request, shell::Channel on_event,
                                                std::chrono::milliseconds write_limit) {
  auto program = find_claude();
  if (!program) return std::unexpected("Claude Code isn't installed");
  if (is_blank(request.prompt)) return std::unexpected("the prompt is empty");
  std::vector<std::string> args = QUENFOLD_TRY(run_arguments(request));

  fs::path folder;
  if (request.cwd) {
    folder = *request.cwd;
  } else {
    folder = platform::app_data_folder() / "claude";
  }
  std::error_code error;
  // Creates a missing folder, also one named by the request; a folder that already exists is not
  // an error.
  fs::create_directories(folder, error);
  if (error) {
    return std::unexpected(fmt::format("can't prepare {}: {}",
                                       common::to_valid_utf8(folder.string()),
                                       platform::OsError{error.value()}.text()));
  }

  auto options = claude_process(*program, {{"QUENFOLD_SYNC", "1"}});
  options.args = std::move(args);
  options.cwd = folder;
  options.stdin_mode = platform::Stdio::kPipe;
  options.stdout_mode = platform::Stdio::kPipe;
  options.stderr_mode = platform::Stdio::kPipe;
  auto spawned = platform::spawn(options);
  if (!spawned) {
    return std::unexpected(fmt::format("couldn't start Claude Code: {}", spawned.error().text()));
  }
  // From here on, dropping the last reference kills and reaps the agent, so a
  // run that fails to get going is never left running unwatched.
  auto child = std::make_shared<platform::Child>(std::move(*spawned));
  {
    // The block ends the life of `input`, which closes the pipe. The agent needs that end of input
    // to know the prompt is complete.
    platform::UniqueFd input = child->take_stdin();
    QUENFOLD_TRY(write_within(input.get(), request.prompt, write_limit));
  }

  // The id is taken after the prompt has gone through, so a failed write uses none up. The entry
  // must be in the table before the readers start: a quick agent could otherwise be erased before
  // it was inserted, and its entry would stay for good.
  uint32_t id = RunTable::get().next_id();
  RunTable::get().insert(id, child);
  // Declared outside the try block so that the handler can join it. It is not detached yet,
  // because starting the second thread may still throw.
  std::thread stderr_reader;
  try {
    stderr_reader = start_stderr_reader(child->take_stderr(), on_event, child);
    start_stdout_reader(child->take_stdout(), on_event, id, child).detach();
  } catch (const std::system_error& failure) {
    // The agent is killed and reaped before the join, since the reader ends only after the agent
    // has. Leaving a joinable thread unjoined would terminate the program.
    RunTable::get().erase(id);
    (void)child->kill_tree();
    (void)child->wait();
    if (stderr_reader.joinable()) stderr_reader.join();
    return std::unexpected(fmt::format("couldn't start Claude Code: {}",
                                       platform::OsError{failure.code().value()}.text()));
  }
  // Both threads hold references to the child, so it outlives this call.
  stderr_reader.detach();
  return id;
}

// Neither waits nor erases; that is left to the output reader. A second call before the agent is
// reaped finds the entry and kills again, and an id that was never given out gets the same answer
// as a finished run.
std::expected<void, std::string> claude_stop(uint32_t id) {
  auto child = RunTable::get().find(id);
  if (!child) return std::unexpected("that run has already finished");
  if (auto killed = child->kill_tree(); !killed) return std::unexpected(killed.error().text());
  return {};
}

}  // namespace quenfold::claude
