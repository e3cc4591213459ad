#include "src/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "src/platform/io.h"
#include "src/platform/os_error.h"
#include "src/platform/pidfd.h"
#include "src/platform/process_tree.h"

extern char** environ;

namespace quenfold::platform {

struct Child::State {
  pid_t pid = 0;
  UniqueFd pidfd;
  UniqueFd stdin_fd;
  UniqueFd stdout_fd;
  UniqueFd stderr_fd;
  std::mutex mutex;  // guards `reaped` against a kill racing a reap
  std::optional<ExitStatus> reaped;
  // How /proc/<pid>/fd shows the child's pipes and terminal, to find who
  // else holds them.
  std::vector<std::string> stream_links;
};

namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Keeps a descriptor clear of 0..2, so that dup2 onto a standard stream in the
// child always makes a fresh, inheritable copy.
Result<UniqueFd> above_stdio(UniqueFd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return last_os_failure();
  return UniqueFd(moved);
}

Result<Pipe> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return last_os_failure();
  UniqueFd read(fds[0]);
  UniqueFd write(fds[1]);
  UniqueFd safe_read = QUENFOLD_TRY(above_stdio(std::move(read)));
  UniqueFd safe_write = QUENFOLD_TRY(above_stdio(std::move(write)));
  return Pipe{std::move(safe_read), std::move(safe_write)};
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// "pipe:[<inode>]", as /proc/<pid>/fd shows either end of the pipe.
std::string pipe_link(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return {};
  return "pipe:[" + std::to_string(info.st_ino) + "]";
}

// Wires one standard stream of the child; `ours` receives our end of a pipe,
// `links` how the pipe shows in /proc.
Result<void> wire_stream(posix_spawn_file_actions_t* actions, Stdio mode, int target,
                         UniqueFd& ours, UniqueFd& theirs, std::vector<std::string>& links) {
  if (mode == Stdio::kNull) {
    int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    if (int rc = posix_spawn_file_actions_addopen(actions, target, "/dev/null", flags, 0)) {
      return os_failure(rc);
    }
    return {};
  }
  Pipe pipe = QUENFOLD_TRY(make_pipe());
  if (std::string link = pipe_link(pipe.read.get()); !link.empty()) links.push_back(link);
  bool child_reads = target == STDIN_FILENO;
  ours = std::move(child_reads ? pipe.write : pipe.read);
  theirs = std::move(child_reads ? pipe.read : pipe.write);
  if (int rc = posix_spawn_file_actions_adddup2(actions, theirs.get(), target)) {
    return os_failure(rc);
  }
  return {};
}

// The terminal on all three standard streams. glibc runs the file actions
// after setsid, so opening it without O_NOCTTY makes it the controlling
// terminal of a child in its own session.
Result<void> wire_terminal(posix_spawn_file_actions_t* actions,
                           const std::filesystem::path& terminal) {
  if (int rc =
          posix_spawn_file_actions_addopen(actions, STDIN_FILENO, terminal.c_str(), O_RDWR, 0)) {
    return os_failure(rc);
  }
  for (int target : {STDOUT_FILENO, STDERR_FILENO}) {
    if (int rc = posix_spawn_file_actions_adddup2(actions, STDIN_FILENO, target)) {
      return os_failure(rc);
    }
  }
  return {};
}

ExitStatus decode(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus{info.si_status, std::nullopt};
  return ExitStatus{std::nullopt, info.si_status};
}

}  // namespace

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

Result<Child> spawn(const SpawnOptions& options) {
  ignore_sigpipe();
  auto state = std::make_unique<Child::State>();
  FileActions actions;
  // Child ends of the pipes; ours are closed once the child holds its copies.
  UniqueFd child_in, child_out, child_err;

  if (options.cwd) {
    if (int rc = posix_spawn_file_actions_addchdir_np(actions.get(), options.cwd->c_str())) {
      return os_failure(rc);
    }
  }
  if (options.terminal) {
    QUENFOLD_TRY(wire_terminal(actions.get(), *options.terminal));
    std::error_code error;
    auto device = std::filesystem::weakly_canonical(*options.terminal, error);
    state->stream_links.push_back(error ? options.terminal->string() : device.string());
  } else {
    QUENFOLD_TRY(wire_stream(actions.get(), options.stdin_mode, STDIN_FILENO, state->stdin_fd,
                             child_in, state->stream_links));
    QUENFOLD_TRY(wire_stream(actions.get(), options.stdout_mode, STDOUT_FILENO, state->stdout_fd,
                             child_out, state->stream_links));
    QUENFOLD_TRY(wire_stream(actions.get(), options.stderr_mode, STDERR_FILENO, state->stderr_fd,
                             child_err, state->stream_links));
  }
  // Also closes what a library opened without O_CLOEXEC.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1)) {
    return os_failure(rc);
  }

  SpawnAttributes attributes;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  flags |= options.isolation == Isolation::kSession ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(attributes.get(), flags);
  posix_spawnattr_setpgroup(attributes.get(), 0);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(attributes.get(), &signals);
  // Our ignored SIGPIPE must not carry over into the child.
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(attributes.get(), &signals);

  std::string program = options.program.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> args = options.args;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy;
  std::vector<char*> envp;
  if (options.env) {
    env_copy = *options.env;
    for (auto& entry : env_copy) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }

  // glibc's posix_spawn runs the child on a vfork-style clone with only
  // async-signal-safe steps, and reports a failed exec as its result.
  pid_t pid = 0;
  if (int rc = posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                           options.env ? envp.data() : environ)) {
    return os_failure(rc);
  }
  state->pid = pid;
  // Nobody else reaps our children, so the pid stays ours until we reap it.
  state->pidfd.reset(pidfd_open(pid, 0));
  if (!state->pidfd) {
    OsError error = last_os_error();
    kill(pid, SIGKILL);
    retry_eintr([&] { return waitpid(pid, nullptr, 0); });
    return std::unexpected(error);
  }
  return Child(std::move(state));
}

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child dropped(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Child::~Child() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->reaped) return;
  }
  (void)kill_tree();
  (void)wait();
}

pid_t Child::pid() const { return state_->pid; }
int Child::pidfd() const { return state_->pidfd.get(); }
UniqueFd Child::take_stdin() { return std::move(state_->stdin_fd); }
UniqueFd Child::take_stdout() { return std::move(state_->stdout_fd); }
UniqueFd Child::take_stderr() { return std::move(state_->stderr_fd); }

Result<std::optional<ExitStatus>> Child::try_wait() {
  std::lock_guard lock(state_->mutex);
  if (state_->reaped) return state_->reaped;
  siginfo_t info{};
  auto reap = [&] { return waitid(P_PIDFD, state_->pidfd.get(), &info, WEXITED | WNOHANG); };
  if (retry_eintr(reap) != 0) return last_os_failure();
  if (info.si_pid == 0) return std::optional<ExitStatus>();
  state_->reaped = decode(info);
  return state_->reaped;
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + timeout;
  while (true) {
    auto status = try_wait();
    if (!status || *status) return status;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return status;
    // Poll without the lock, so a kill from another thread is not held up.
    pollfd entry{state_->pidfd.get(), POLLIN, 0};
    int timeout_ms = static_cast<int>(std::min<long long>(left.count(), INT32_MAX));
    if (poll(&entry, 1, timeout_ms) < 0 && errno != EINTR) return last_os_failure();
  }
}

Result<ExitStatus> Child::wait() {
  while (true) {
    std::optional<ExitStatus> status = QUENFOLD_TRY(wait_for(std::chrono::hours(24)));
    if (status) return *status;
  }
}

Result<void> Child::kill_tree() {
  Result<void> result;
  {
    std::lock_guard lock(state_->mutex);
    // Our child leads its own group (or session), whose id is its pid. Until
    // it is reaped, no other group or session can take that id.
    if (!state_->reaped) {
      result = detail::kill_tree(state_->pidfd.get(), state_->pid, state_->pid, state_->pid);
    }
  }
  detail::end_holders(state_->stream_links);
  return result;
}

std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string name(text.substr(0, text.find('=')));
    if (!changes.contains(name)) env.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

}  // namespace quenfold::platform
