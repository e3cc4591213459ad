/*
 * Lets one process per folder be the running instance and passes later starts to it.
 * claim_instance tries a file lock: the winner binds a socket and gets a guard, while a loser
 * sends its folder and arguments over that socket and waits for a one-byte answer. The guard's
 * listen() starts a thread that serves those messages one at a time, and release() ends the thread
 * and gives up socket and lock. A message is a 4-byte length followed by JSON.
 */
#include "src/platform/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "src/common/json_decode.h"
#include "src/platform/folders.h"
#include "src/platform/io.h"
#include "src/platform/os_error.h"
#include "src/platform/process.h"
#include "src/platform/unique_fd.h"

namespace quenfold::platform {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A start's message is small; anything larger is not ours.
constexpr uint32_t kMaxMessage = 256 * 1024;
// Covers the reading of a peer's whole message, so a silent peer holds up the single listener
// thread for about two seconds at most.
constexpr auto kPeerTimeout = 2s;
constexpr char kAck = 'k';

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for the closing NUL, which the zeroed struct supplies: with a
  // 108-byte sun_path, 107 bytes fit and 108 do not.
  if (path.native().size() >= sizeof addr.sun_path) return os_failure(ENAMETOOLONG);
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  return addr;
}

// Waits for `fd` to be ready for `events`, at most until `deadline`.
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool read_exact(int fd, char* data, size_t size, std::chrono::steady_clock::time_point deadline) {
  while (size > 0) {
    if (!wait_ready(fd, POLLIN, deadline)) return false;
    ssize_t n = retry_eintr([&] { return ::read(fd, data, size); });
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string encode(const SecondStart& start) {
  // The replace handler turns invalid UTF-8, which paths and arguments may hold, into a substitute
  // character; the default would throw.
  std::string body = nlohmann::json{{"cwd", start.cwd}, {"args", start.args}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Sent in host byte order, as both ends run on the same machine.
  uint32_t size = static_cast<uint32_t>(body.size());
  std::string framed(reinterpret_cast<const char*>(&size), sizeof size);
  return framed + body;
}

std::optional<SecondStart> decode(const std::string& body) {
  // {"cwd": text, "args": [text, ...]}: two levels.
  auto parsed = common::parse_untrusted(body, 2);
  if (!parsed) return std::nullopt;
  const nlohmann::json& json = *parsed;
  if (!json.is_object() || !json.contains("cwd") || !json["cwd"].is_string() ||
      !json.contains("args") || !json["args"].is_array())
    return std::nullopt;
  SecondStart start{json["cwd"].get<std::string>(), {}};
  for (const auto& a : json["args"]) {
    if (!a.is_string()) return std::nullopt;
    start.args.push_back(a.get<std::string>());
  }
  return start;
}

// Sends this start to the running instance and waits for its answer.
Result<void> hand_over(const fs::path& socket_path, const SecondStart& self) {
  sockaddr_un addr = QUENFOLD_TRY(socket_address(socket_path));
  // One deadline covers the connection attempts and the wait for the answer.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // The first instance may hold the lock but not yet listen.
  for (;;) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return last_os_failure();
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      QUENFOLD_TRY(write_all(fd.get(), encode(self)));
      char ack = 0;
      if (!read_exact(fd.get(), &ack, 1, deadline) || ack != kAck) return os_failure(ECONNRESET);
      return {};
    }
    int error = errno;
    if (std::chrono::steady_clock::now() > deadline) return os_failure(error);
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace

struct InstanceGuard::State {
  fs::path socket_path;
  UniqueFd lock;
  UniqueFd listener;
  UniqueFd wake_read, wake_write;
  std::thread thread;
  std::mutex mutex;
  bool released = false;
};

InstanceGuard::InstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}

InstanceGuard::~InstanceGuard() { release(); }

// The first call does the work and later ones return at once. It joins the listener thread, so it
// must not be called from on_start.
void InstanceGuard::release() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->released) return;
    state_->released = true;
  }
  // Without listen() there is no pipe and no thread to wake.
  if (state_->wake_write) {
    char c = 0;
    [[maybe_unused]] auto n = ::write(state_->wake_write.get(), &c, 1);
  }
  if (state_->thread.joinable()) state_->thread.join();
  ::unlink(state_->socket_path.c_str());
  // The lock goes last: released before the unlink, it would let a new instance bind its socket
  // only for us to remove it.
  state_->listener.reset();
  state_->lock.reset();
}

// Call at most once: assigning to a thread that is still joinable ends the program. `on_start`
// runs on the listener thread.
void InstanceGuard::listen(std::function<void(SecondStart)> on_start) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  state_->wake_read.reset(pipe_fds[0]);
  state_->wake_write.reset(pipe_fds[1]);
  // The raw pointer stays valid because the guard's destructor joins the thread before the state
  // is freed.
  State* state = state_.get();
  state_->thread = std::thread([state, on_start = std::move(on_start)] {
    for (;;) {
      pollfd fds[2] = {{state->listener.get(), POLLIN, 0}, {state->wake_read.get(), POLLIN, 0}};
      if (retry_eintr([&] { return ::poll(fds, 2, -1); }) < 0) return;
      if (fds[1].revents) return;
      if (!fds[0].revents) continue;
      UniqueFd peer(::accept4(state->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) continue;
      // Only a start of the same user may hand us its arguments.
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
          cred.uid != ::getuid())
        continue;
      auto deadline = std::chrono::steady_clock::now() + kPeerTimeout;
      uint32_t size = 0;
      if (!read_exact(peer.get(), reinterpret_cast<char*>(&size), sizeof size, deadline) ||
          size > kMaxMessage)
        continue;
      std::string body(size, '\0');
      if (!read_exact(peer.get(), body.data(), size, deadline)) continue;
      auto start = decode(body);
      if (!start) continue;
      // The answer follows the callback, so a callback that runs past the sender's five seconds
      // makes that start report a failure.
      on_start(std::move(*start));
      (void)write_all(peer.get(), std::string_view(&kAck, 1));
    }
  });
}

fs::path instance_folder() {
  if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return fs::path(runtime) / "desktop.quenfold";
  // The uid keeps users apart in a shared temporary folder.
  return fs::path(g_get_tmp_dir()) / ("desktop.quenfold-" + std::to_string(::getuid()));
}

Result<InstanceClaim> claim_instance(const fs::path& folder, SecondStart self) {
  QUENFOLD_TRY(make_private_folder(folder));
  // Both sides write to the socket with write(): a peer that went away must
  // fail the write with EPIPE, not end the program.
  ignore_sigpipe();
  auto state = std::make_unique<InstanceGuard::State>();
  state->socket_path = folder / "instance.sock";
  const fs::path lock_path = folder / "instance.lock";
  state->lock.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!state->lock) return last_os_failure();
  // The kernel drops the lock when the process ends, even by a crash, so a leftover lock file
  // blocks nobody; O_CLOEXEC keeps started programs from holding it on.
  if (retry_eintr([&] { return ::flock(state->lock.get(), LOCK_EX | LOCK_NB); }) != 0) {
    if (errno != EWOULDBLOCK) return last_os_failure();
    QUENFOLD_TRY(hand_over(state->socket_path, self));
    return InstanceClaim(std::move(self));
  }
  // We hold the lock: any socket file is a crashed instance's leftover.
  ::unlink(state->socket_path.c_str());
  sockaddr_un addr = QUENFOLD_TRY(socket_address(state->socket_path));
  state->listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!state->listener) return last_os_failure();
  // From here on starts can connect and queue, up to the backlog, before the guard's listen()
  // begins to serve them.
  if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(state->listener.get(), 8) != 0)
    return last_os_failure();
  return InstanceClaim(std::make_unique<InstanceGuard>(std::move(state)));
}

}  // namespace quenfold::platform
