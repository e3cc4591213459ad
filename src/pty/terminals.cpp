#include "src/pty/terminals.h"

#include <fmt/core.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "src/platform/io.h"
#include "src/platform/program_lookup.h"
#include "src/platform/pty.h"
#include "src/pty/input_writer.h"
#include "src/pty/output_backlog.h"

namespace quenfold::pty {

namespace {

namespace fs = std::filesystem;
using platform::TerminalSize;

// What one message carries at most: a burst goes in few large messages, each
// one decode and one write in the page.
constexpr size_t kReadSize = 64 * 1024;

struct Terminal {
  platform::UniqueFd master;  // for resizing
  InputWriter writer;
  std::shared_ptr<platform::Child> shell;  // to kill it; its output thread waits on it
  std::shared_ptr<OutputBacklog> backlog;  // released at close, so the reader never waits
};

class TerminalTable {
 public:
  static TerminalTable& get() {
    // Never destroyed: output threads may still end after main returns.
    static auto* table = new TerminalTable;
    return *table;
  }

  size_t size() {
    std::lock_guard lock(mutex_);
    return terminals_.size();
  }
  void insert(uint32_t id, std::unique_ptr<Terminal> terminal) {
    std::lock_guard lock(mutex_);
    terminals_.emplace(id, std::move(terminal));
  }
  std::unique_ptr<Terminal> take(uint32_t id) {
    std::lock_guard lock(mutex_);
    auto node = terminals_.extract(id);
    return node ? std::move(node.mapped()) : nullptr;
  }
  std::map<uint32_t, std::unique_ptr<Terminal>> take_all() {
    std::lock_guard lock(mutex_);
    return std::exchange(terminals_, {});
  }
  // Runs `work` on the terminal under the lock; false when it is not open.
  template <class F>
  bool with(uint32_t id, F&& work) {
    std::lock_guard lock(mutex_);
    auto it = terminals_.find(id);
    if (it == terminals_.end()) return false;
    work(*it->second);
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<uint32_t, std::unique_ptr<Terminal>> terminals_;
};

std::atomic<uint32_t> next_terminal_id{1};

TerminalSize raised(uint16_t cols, uint16_t rows) {
  return {std::max<uint16_t>(cols, 2), std::max<uint16_t>(rows, 2)};
}

std::optional<std::string> env_value(const char* name) {
  const char* value = g_getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return !path.empty() && fs::is_directory(path, error);
}

// The folder the shell starts in: the asked one when it exists, else the home
// folder when that exists, else none (ours).
std::optional<fs::path> start_folder(const std::string& asked) {
  std::error_code error;
  if (is_folder(asked)) return fs::absolute(asked, error);
  if (auto home = env_value("HOME"); home && is_folder(*home)) return fs::path(*home);
  return std::nullopt;
}

// Left out of the shell, so what runs there does not take itself for a
// nested agent.
bool is_agent_variable(std::string_view name) {
  return name == "AI_AGENT" || name == "CLAUDECODE" || name == "CLAUDE_PID" ||
         name.starts_with("CLAUDE_CODE_") || name.starts_with("CLAUDE_AGENT_SDK_");
}

std::vector<std::string> shell_environment(const std::optional<fs::path>& folder) {
  std::map<std::string, std::optional<std::string>> changes;
  gchar** names = g_listenv();
  for (gchar** name = names; *name != nullptr; ++name) {
    if (is_agent_variable(*name)) changes.emplace(*name, std::nullopt);
  }
  g_strfreev(names);
  changes["TERM"] = "xterm-256color";
  changes["COLORTERM"] = "truecolor";
  changes["QUENFOLD_SYNC"] = "1";
  if (folder) changes["PWD"] = folder->string();
  return platform::environment_with(changes);
}

fs::path find_shell() {
  auto found = platform::find_program_on_path(
      platform::path_folders(env_value("PATH").value_or("")), {"bash"});
  return found.value_or(fs::path("bash"));
}

// A folder as the failure text shows it: None, or Some("...") with
// backslashes and quotes escaped.
std::string describe_folder(const std::optional<fs::path>& folder) {
  if (!folder) return "None";
  std::string quoted;
  for (char c : folder->string()) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return "Some(\"" + quoted + "\")";
}

// Reads what the terminal has now, up to `room` bytes; 0 at the end.
size_t read_some(int fd, char* buffer, size_t room) {
  ssize_t n = platform::retry_eintr([&] { return read(fd, buffer, room); });
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool ready_now(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR));
}

// Waits for output or, until the shell is known to have ended, for its end.
// Once it has ended the output is read only until `stop_at` (a short grace):
// a process that left the shell's session may hold the terminal open for
// ever. False when nothing more is to be read.
bool wait_for_output(int reader, const platform::Child& shell,
                     std::optional<std::chrono::steady_clock::time_point>& stop_at) {
  while (true) {
    int timeout = -1;
    if (stop_at) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*stop_at - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      timeout = static_cast<int>(left.count());
    }
    pollfd entries[2] = {{reader, POLLIN, 0}, {shell.pidfd(), POLLIN, 0}};
    int rc = poll(entries, stop_at ? 1 : 2, timeout);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return false;
    if (!stop_at && (entries[1].revents & POLLIN)) {
      stop_at = std::chrono::steady_clock::now() + platform::kReadGraceAfterExit;
    }
    if (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) return true;
  }
}

// One per terminal: forwards the output until the terminal hangs up (EIO once
// every process holding it has gone) or the grace after the shell's end has
// passed, then reaps the shell and ends it. Before each read it waits while
// too much is unseen in the page.
void forward_output(uint32_t id, platform::UniqueFd reader, shell::Channel channel,
                    std::shared_ptr<platform::Child> shell,
                    std::shared_ptr<OutputBacklog> backlog) {
  std::vector<char> buffer(kReadSize);
  std::optional<std::chrono::steady_clock::time_point> stop_at;
  while (true) {
    auto paused_at = std::chrono::steady_clock::now();
    const size_t room = std::min(buffer.size(), backlog->wait_for_room());
    // The grace counts reading time: what the page was still taking is no
    // reason to drop the end of the output.
    if (stop_at) *stop_at += std::chrono::steady_clock::now() - paused_at;
    if (!wait_for_output(reader.get(), *shell, stop_at)) break;
    size_t used = read_some(reader.get(), buffer.data(), room);
    if (used == 0) break;
    // What is already there joins this message, so a burst makes few full
    // messages rather than many small ones; nothing waits for more.
    while (used < room && ready_now(reader.get())) {
      size_t more = read_some(reader.get(), buffer.data() + used, room - used);
      if (more == 0) break;
      used += more;
    }
    backlog->sent(used);
    channel.send_base64({buffer.data(), used},
                        [backlog, used](shell::PageTime took) { backlog->seen(used, took); });
  }
  (void)shell->wait();
  std::unique_ptr<Terminal> own = TerminalTable::get().take(id);
  own.reset();
  channel.send(std::string(kExitMessage));
}

void end_terminal(std::unique_ptr<Terminal> terminal) {
  if (!terminal) return;
  // Also ends what left the shell's session but still holds the terminal.
  (void)terminal->shell->kill_tree();
  terminal->backlog->release();
}

bool has_command(const std::optional<std::string>& run) {
  if (!run) return false;
  gchar* stripped = g_utf8_make_valid(run->c_str(), static_cast<gssize>(run->size()));
  bool blank = true;
  for (const gchar* p = stripped; *p; p = g_utf8_next_char(p)) {
    if (!g_unichar_isspace(g_utf8_get_char(p))) {
      blank = false;
      break;
    }
  }
  g_free(stripped);
  return !blank;
}

}  // namespace

common::CommandResult pty_open(const std::optional<std::string>& cwd, uint16_t cols, uint16_t rows,
                               const std::optional<std::string>& run, shell::Channel on_output) {
  TerminalTable& table = TerminalTable::get();
  if (table.size() >= kMaxTerminals) return common::command_error(std::string(kTooManyTerminals));
  std::optional<std::string> asked = cwd ? cwd : env_value("HOME");
  if (!asked) return common::command_error(std::string(kNoFolder));

  platform::SpawnOptions options;
  options.program = find_shell();
  options.args = {"-i"};
  options.cwd = start_folder(*asked);
  options.env = shell_environment(options.cwd);
  TerminalSize size = raised(cols, rows);
  auto started = platform::start_on_pty(options, size);
  if (!started) {
    return common::command_error(fmt::format("spawn `{} -i` in cwd {} failed: {}",
                                             options.program.string(), describe_folder(options.cwd),
                                             started.error().text()));
  }
  auto shell = std::make_shared<platform::Child>(std::move(started->child));
  auto reader = platform::duplicate_fd(started->master.get());
  if (!reader) return common::command_error(reader.error().text());
  auto writer_fd = platform::duplicate_fd(started->master.get());
  if (!writer_fd) return common::command_error(writer_fd.error().text());
  std::optional<std::string> first;
  if (has_command(run)) first = *run + "\r";
  auto writer = InputWriter::start(std::move(*writer_fd), std::move(first));
  if (!writer) return common::command_error(platform::OsError{EAGAIN}.text());

  uint32_t id = next_terminal_id.fetch_add(1);
  auto backlog = std::make_shared<OutputBacklog>();
  table.insert(id, std::make_unique<Terminal>(
                       Terminal{std::move(started->master), std::move(*writer), shell, backlog}));
  try {
    std::thread(forward_output, id, std::move(*reader), std::move(on_output), shell, backlog)
        .detach();
  } catch (const std::system_error& error) {
    end_terminal(table.take(id));
    return common::command_error(error.what());
  }
  return nlohmann::json(id);
}

common::CommandResult pty_write(uint32_t id, std::string data) {
  bool open = TerminalTable::get().with(
      id, [&](Terminal& terminal) { terminal.writer.write(std::move(data)); });
  if (!open) return common::command_error(std::string(kTerminalClosed));
  return nullptr;
}

common::CommandResult pty_resize(uint32_t id, uint16_t cols, uint16_t rows) {
  TerminalSize size = raised(cols, rows);
  platform::Result<void> resized;
  bool open = TerminalTable::get().with(
      id, [&](Terminal& terminal) { resized = platform::resize_pty(terminal.master.get(), size); });
  if (!open) return common::command_error(std::string(kTerminalClosed));
  if (!resized) {
    return common::command_error(fmt::format("failed to resize console to {}x{}: {}", size.cols,
                                             size.rows, resized.error().text()));
  }
  return nullptr;
}

common::CommandResult pty_close(uint32_t id) {
  end_terminal(TerminalTable::get().take(id));
  return nullptr;
}

void close_all_terminals() {
  for (auto& [id, terminal] : TerminalTable::get().take_all()) end_terminal(std::move(terminal));
}

}  // namespace quenfold::pty
