#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>

#include "src/platform/io.h"
#include "src/platform/os_error.h"
#include "src/platform/process.h"

namespace quenfold::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 64 * 1024;

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// At the deadline, what a pipe still holds is read, up to this much: a
// holder that writes on must not keep the reader.
constexpr size_t kLastRead = 1024 * 1024;

// Reads what `fd` has now into `sink`, keeping its first kRunStreamLimit
// bytes and dropping the rest; false at end-of-file or on an error.
bool drain(int fd, std::string& sink, bool& cut) {
  char buffer[kReadChunk];
  while (true) {
    ssize_t n = retry_eintr([&] { return read(fd, buffer, sizeof buffer); });
    if (n > 0) {
      size_t room = kRunStreamLimit - std::min(sink.size(), kRunStreamLimit);
      size_t kept = std::min(room, static_cast<size_t>(n));
      sink.append(buffer, kept);
      if (kept < static_cast<size_t>(n)) cut = true;
      continue;
    }
    return n < 0 && errno == EAGAIN;
  }
}

}  // namespace

Result<RunOutput> run(SpawnOptions options, std::chrono::milliseconds limit,
                      std::optional<std::string> input) {
  auto deadline = Clock::now() + limit;
  options.stdin_mode = input ? Stdio::kPipe : Stdio::kNull;
  Child child = QUENFOLD_TRY(spawn(options));

  RunOutput output;
  UniqueFd in = child.take_stdin();
  UniqueFd out = child.take_stdout();
  UniqueFd err = child.take_stderr();
  size_t written = 0;
  output.input_written = !input || input->empty();
  if (in) {
    set_nonblocking(in.get());
    if (input->empty()) in.reset();
  }
  if (out) set_nonblocking(out.get());
  if (err) set_nonblocking(err.get());

  while (true) {
    std::optional<ExitStatus> status = QUENFOLD_TRY(child.try_wait());
    if (status) {
      // The child's writes are all in the pipes by now; take them and stop
      // rather than wait on a grandchild that still holds a pipe open.
      if (out) drain(out.get(), output.out, output.out_cut);
      if (err) drain(err.get(), output.err, output.err_cut);
      output.status = status;
      return output;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      (void)child.kill_tree();
      QUENFOLD_TRY(child.wait());
      output.timed_out = true;
      return output;
    }

    pollfd fds[4];
    int count = 0;
    fds[count++] = {child.pidfd(), POLLIN, 0};
    if (out) fds[count++] = {out.get(), POLLIN, 0};
    if (err) fds[count++] = {err.get(), POLLIN, 0};
    if (in) fds[count++] = {in.get(), POLLOUT, 0};
    int timeout_ms = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    if (poll(fds, count, timeout_ms) < 0) {
      if (errno == EINTR) continue;
      return last_os_failure();
    }
    for (int i = 1; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == out.get() && !drain(out.get(), output.out, output.out_cut)) out.reset();
      if (fds[i].fd == err.get() && !drain(err.get(), output.err, output.err_cut)) err.reset();
      if (fds[i].fd == in.get()) {
        ssize_t n = retry_eintr(
            [&] { return write(in.get(), input->data() + written, input->size() - written); });
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 && errno != EAGAIN) {
          in.reset();  // EPIPE: the child will not read it
        } else if (written == input->size()) {
          in.reset();
          output.input_written = true;
        }
      }
    }
  }
}

namespace {

// Waits until `fd` can be read; false once nothing more is to be read: the
// writer ended `stop_at` ago (then only what the pipe holds, up to
// kLastRead, is still taken) or polling failed.
bool wait_readable(int fd, const Child* writer, std::optional<Clock::time_point>& stop_at,
                   size_t& last_read) {
  while (true) {
    int timeout = -1;
    if (stop_at) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*stop_at - Clock::now());
      timeout = static_cast<int>(std::max<long long>(left.count(), 0));
      if (timeout == 0 && last_read >= kLastRead) return false;
    }
    pollfd entries[2] = {{fd, POLLIN, 0}, {writer ? writer->pidfd() : -1, POLLIN, 0}};
    int rc = poll(entries, writer && !stop_at ? 2 : 1, timeout);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return false;
    if (writer && !stop_at && (entries[1].revents & POLLIN)) {
      stop_at = Clock::now() + kReadGraceAfterExit;
    }
    if (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) return true;
    if (rc == 0 && timeout == 0) return false;
  }
}

}  // namespace

std::thread read_lines(UniqueFd fd, std::function<void(std::string_view line)> on_line,
                       std::function<void()> on_end, std::shared_ptr<const Child> writer) {
  return std::thread([fd = std::move(fd), on_line = std::move(on_line), on_end = std::move(on_end),
                      writer = std::move(writer)] {
    std::string pending;
    char buffer[kReadChunk];
    std::optional<Clock::time_point> stop_at;
    size_t last_read = 0;  // bytes taken after the deadline
    while (wait_readable(fd.get(), writer.get(), stop_at, last_read)) {
      ssize_t n = retry_eintr([&] { return read(fd.get(), buffer, sizeof buffer); });
      if (n <= 0) break;
      if (stop_at && Clock::now() >= *stop_at) last_read += static_cast<size_t>(n);
      // Only the new bytes are searched, so a long line costs one pass.
      size_t search = pending.size();
      pending.append(buffer, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t newline; (newline = pending.find('\n', search)) != std::string::npos;
           start = search = newline + 1) {
        on_line(std::string_view(pending).substr(start, newline - start));
      }
      pending.erase(0, start);
    }
    if (!pending.empty()) on_line(pending);
    if (on_end) on_end();
  });
}

}  // namespace quenfold::platform
