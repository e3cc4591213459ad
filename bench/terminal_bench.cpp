// Terminal figures through the real shell, bridge and page, each beside its
// floor measured in the same run:
// - `cat` of a 100 MB file (base64 text of random bytes, the terminal raw)
//   to the page, MB/s from the file's first byte to its last (the shell's own
//   start, which an interactive bash with a heavy rc file can take seconds
//   over, is not output), with the SHA-256 of what the page got checked
//   against the file's; floors: a plain C reader on a pty running the same
//   command, and the core reading it with nobody behind the channel, in
//   alternating rounds;
// - `yes` to a page that takes it at once and to one that takes 20 MB/s, with
//   the peak memory of the app and of its web process (run twice each:
//   memory must stay where it was);
// - keystroke echo, from `pty_write` reaching the core to the page's note that
//   it saw the echo, p50 and p99 over 200 keys; floor: the same keys written
//   and read back by the C reader.
// Run under a display: `make bench`.

#include <fcntl.h>
#include <fmt/core.h>
#include <glib.h>
#include <poll.h>
#include <pty.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/proc_tree.h"
#include "context/context.h"
#include "src/main/app_main.h"
#include "src/main/command_table.h"
#include "src/pty/terminals.h"
#include "src/shell/application.h"
#include "src/shell/bridge.h"
#include "support/gtk_test.h"
#include "support/temp_dir.h"

namespace {

using namespace quenfold;
using Clock = std::chrono::steady_clock;
constexpr size_t kYesBytes = size_t{64} << 20;
constexpr size_t kFileBytes = 100'000'000;
constexpr int kKeys = 200;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident memory in MB since the last reset, from /proc/<pid>/status.
double peak_mb(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// The app's web processes: its children that WebKit started.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (pid_t child : bench::children_of(getpid())) {
    if (bench::name_of(child).starts_with("WebKitWebProces")) found.push_back(child);
  }
  return found;
}

// 100 MB of base64 text of random bytes, and its SHA-256 in hex.
std::string make_file(const std::filesystem::path& path) {
  std::string text;
  text.reserve(kFileBytes);
  std::vector<unsigned char> raw(3 * 1024);
  std::string line(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  while (text.size() < kFileBytes) {
    randombytes_buf(raw.data(), raw.size());
    sodium_bin2base64(line.data(), line.size(), raw.data(), raw.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.append(line.c_str(), std::min(line.size() - 1, kFileBytes - text.size()));
  }
  std::ofstream(path, std::ios::binary) << text;
  unsigned char sum[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(sum, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char hex[sizeof sum * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, sum, sizeof sum);
  return hex;
}

// The terminal raw, the file between STX and ETX, which base64 never holds.
std::string cat_program(const std::filesystem::path& file) {
  return fmt::format("stty raw -echo; printf '\\002'; cat '{}'; printf '\\003'; exit",
                     file.string());
}

// The floor: a plain C reader on a pty running the same command, timed from
// the STX that opens the file to the ETX that closes it.
double plain_reader_mb_per_s(const std::string& program) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execl("/bin/bash", "bash", "-c", program.c_str(), nullptr);
    _exit(127);
  }
  std::vector<char> buffer(8192);
  size_t total = 0;
  std::optional<Clock::time_point> start;
  double took = 0;
  while (true) {
    ssize_t n = read(master, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const char* end = buffer.data() + n;
    const char* from = buffer.data();
    if (!start) {
      from = std::find(from, end, '\002');
      if (from == end) continue;
      start = Clock::now();
      ++from;
    }
    const char* stop = std::find(from, end, '\003');
    total += static_cast<size_t>(stop - from);
    if (stop != end) {
      took = seconds_since(*start);
      break;
    }
  }
  close(master);
  waitpid(pid, nullptr, 0);
  return total / took / 1e6;
}

// Keystroke echo on a plain pty running bash: write a key, read its echo.
std::pair<double, double> plain_echo_ms() {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execl("/bin/bash", "bash", "--norc", "-i", nullptr);
    _exit(127);
  }
  char buffer[4096];
  auto drain = [&](int timeout_ms) {
    pollfd entry{master, POLLIN, 0};
    while (poll(&entry, 1, timeout_ms) > 0 && read(master, buffer, sizeof buffer) > 0) {
    }
  };
  drain(500);
  std::vector<double> times;
  for (int i = 0; i < kKeys; ++i) {
    char key = i % 2 ? 'q' : 'z';
    auto start = Clock::now();
    if (write(master, &key, 1) != 1) break;
    bool echoed = false;
    while (!echoed) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      echoed = std::find(buffer, buffer + n, key) != buffer + n;
    }
    times.push_back(seconds_since(start) * 1000);
    if (i % 40 == 39) {
      char kill_line = 0x15;
      if (write(master, &kill_line, 1) != 1) break;
      drain(50);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  close(master);
  waitpid(pid, nullptr, 0);
  std::sort(times.begin(), times.end());
  if (times.empty()) return {0, 0};
  return {times[times.size() / 2], times[times.size() * 99 / 100]};
}

// The core reading the terminal with nobody behind the channel; the clock
// starts at the message that holds `start_mark` (the messages are decoded
// only until then).
class CountingSink : public shell::ChannelSink {
 public:
  explicit CountingSink(std::optional<char> start_mark) : mark_(start_mark) {}
  void deliver(uint64_t, nlohmann::json message, shell::Seen seen) override {
    std::lock_guard lock(mutex_);
    if (message == "__EXIT__") {
      done_ = true;
      changed_.notify_all();
    } else if (!start_ && (!mark_ || decoded(message).find(*mark_) != std::string::npos)) {
      start_ = Clock::now();
    }
    if (seen) seen();
  }
  // Seconds from the mark to the end.
  double wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
    return start_ ? seconds_since(*start_) : 0;
  }

 private:
  static std::string decoded(const nlohmann::json& message) {
    gsize size = 0;
    guchar* bytes = g_base64_decode(message.get_ref<const std::string&>().c_str(), &size);
    std::string text(reinterpret_cast<char*>(bytes), size);
    g_free(bytes);
    return text;
  }

  const std::optional<char> mark_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::optional<Clock::time_point> start_;
};

double core_alone_mb_per_s(const std::string& program, size_t bytes,
                           std::optional<char> start_mark) {
  auto sink = std::make_shared<CountingSink>(start_mark);
  auto id = pty::pty_open(std::nullopt, 120, 40, program, shell::Channel(1, sink));
  if (!id) return 0;
  double took = sink->wait();
  return took > 0 ? bytes / took / 1e6 : 0;
}

std::string file_to_page(WebKitWebView* view, const std::string& program) {
  return quenfold::testing::run_js(view,
                                   fmt::format(R"(
    const size = {};
    const got = new Uint8Array(size);
    let at = 0, inside = false, ended, bytes = 0, start = 0, end = 0;
    const done = new Promise((resolve) => (ended = resolve));
    const onOutput = new __quenfold.Channel((m) => {{
      if (m === '__EXIT__') return ended();
      const text = atob(m);
      for (let i = 0; i < text.length; i++) {{
        const c = text.charCodeAt(i);
        if (!inside) {{
          inside = c === 2 && !start;
          if (inside) start = performance.now();
          continue;
        }}
        if (c === 3) {{ inside = false; end = performance.now(); continue; }}
        if (at < size) got[at] = c;
        at++;
      }}
    }});
    await __quenfold.invoke('pty_open', {{cols: 120, rows: 40, run: {}, onOutput}});
    await done;
    const seconds = (end - start) / 1000;
    const sum = new Uint8Array(await crypto.subtle.digest('SHA-256', got));
    return [+(size / seconds / 1e6).toFixed(1), at, [...sum].map((b) => b.toString(16).padStart(2, '0')).join('')];
  )",
                                               kFileBytes, nlohmann::json(program).dump()),
                                   std::chrono::minutes(5));
}

// `rate` is how many MB/s the page's handler takes; 0 for at once.
std::string yes_to_page(WebKitWebView* view, int rate, const std::string& program) {
  return quenfold::testing::run_js(view,
                                   fmt::format(R"(
    const rate = {};
    let bytes = 0, busyUntil = 0, ended;
    const done = new Promise((resolve) => (ended = resolve));
    const onOutput = new __quenfold.Channel((m) => {{
      if (m === '__EXIT__') return ended();
      const n = Math.floor(m.length * 3 / 4);
      bytes += n;
      if (!rate) return;
      const now = performance.now();
      busyUntil = Math.max(now, busyUntil) + n / (rate * 1e3);
      return new Promise((resolve) => setTimeout(resolve, busyUntil - now));
    }});
    const start = performance.now();
    await __quenfold.invoke('pty_open', {{cols: 120, rows: 40, run: {}, onOutput}});
    await done;
    return +(bytes / ((performance.now() - start) / 1000) / 1e6).toFixed(1);
  )",
                                               rate, nlohmann::json(program).dump()),
                                   std::chrono::minutes(5));
}

// When the core took each `pty_write` and each "heard" note of the page. The
// page's own clock is too coarse for this (WebKit gives `performance.now()`
// whole milliseconds), so the echo is timed here: from the write reaching the
// core to the page's note that it saw the echo, which costs one page-to-core
// hop as the write's own hop did.
struct EchoClock {
  std::mutex mutex;
  std::vector<Clock::time_point> writes, heard;
};
EchoClock echo_clock;

bool timed_commands(shell::Call call) {
  if (call.name == "bench_echo_heard") {
    std::lock_guard lock(echo_clock.mutex);
    echo_clock.heard.push_back(Clock::now());
    call.resolver.resolve(nullptr);
    return true;
  }
  if (call.name == "pty_write") {
    std::lock_guard lock(echo_clock.mutex);
    echo_clock.writes.push_back(Clock::now());
  }
  return app::invoke_handler(std::move(call));
}

// Keystroke echo p50 and p99 in ms, timed in the core.
std::pair<double, double> echo_in_page(WebKitWebView* view) {
  {
    std::lock_guard lock(echo_clock.mutex);
    echo_clock.writes.clear();
    echo_clock.heard.clear();
  }
  std::string out = quenfold::testing::run_js(view,
                                              fmt::format(R"(
    let wanted = null, heard;
    const onOutput = new __quenfold.Channel((m) => {{
      if (wanted && m !== '__EXIT__' && atob(m).includes(wanted)) {{
        wanted = null;
        __quenfold.invoke('bench_echo_heard', {{}}).then(heard);
      }}
    }});
    const id = await __quenfold.invoke('pty_open', {{cols: 120, rows: 40, onOutput}});
    await new Promise((r) => setTimeout(r, 500));
    const keys = {};
    for (let i = 0; i < keys; i++) {{
      const key = i % 2 ? 'q' : 'z';
      const echoed = new Promise((resolve) => (heard = resolve));
      wanted = key;
      await __quenfold.invoke('pty_write', {{id, data: key}});
      await echoed;
      if (i % 40 === 39) {{
        await __quenfold.invoke('pty_write', {{id, data: '\x15'}});
        await new Promise((r) => setTimeout(r, 50));
      }}
      await new Promise((r) => setTimeout(r, 5));
    }}
    await __quenfold.invoke('pty_close', {{id}});
    return 'done';
  )",
                                                          kKeys),
                                              std::chrono::minutes(2));
  if (out != R"("done")") {
    fmt::print("keystroke echo failed: {}\n", out);
    return {0, 0};
  }
  std::vector<double> times;
  {
    std::lock_guard lock(echo_clock.mutex);
    // Every 40th key is followed by a kill-line write that has no note.
    size_t write = 0;
    for (size_t i = 0; i < echo_clock.heard.size() && write < echo_clock.writes.size(); ++i) {
      times.push_back(
          std::chrono::duration<double, std::milli>(echo_clock.heard[i] - echo_clock.writes[write])
              .count());
      write += i % 40 == 39 ? 2 : 1;
    }
  }
  std::sort(times.begin(), times.end());
  if (times.empty()) return {0, 0};
  return {times[times.size() / 2], times[times.size() * 99 / 100]};
}

}  // namespace

int main() {
  quenfold::testing::ensure_gtk();
  if (sodium_init() < 0) return 1;
  auto context = context::generate_context(std::make_unique<const context::AssetStore>());
  shell::Application application(std::move(*context));
  shell::Bridge bridge(&timed_commands);
  app::install_shell(application, bridge);
  WebKitWebView* view = application.open_main_window();
  if (!quenfold::testing::wait_for_js(
          view, "window.__quenfold && document.querySelector('[data-screen]')"))
    return 1;

  quenfold::testing::TempDir folder;
  const auto file = folder.path() / "bench.txt";
  const std::string sum = make_file(file);
  const std::string cat = cat_program(file);
  // The machine is shared: ours and the floors alternate, and each figure is
  // the median of its rounds.
  std::vector<double> plain, core, page;
  for (int round = 0; round < 3; ++round) {
    plain.push_back(plain_reader_mb_per_s(cat));
    core.push_back(core_alone_mb_per_s(cat, kFileBytes, '\002'));
    std::string out = file_to_page(view, cat);
    auto result = nlohmann::json::parse(out, nullptr, false);
    if (!result.is_array() || result.size() != 3) {
      fmt::print("100 MB file to the page failed: {}\n", out);
      break;
    }
    page.push_back(result[0].get<double>());
    fmt::print("100 MB file to the page, round {}: {:.1f} MB/s   bytes {}   SHA-256 {}\n",
               round + 1, page.back(), result[1].dump(),
               result[2] == sum && result[1] == kFileBytes ? "equal" : "DIFFERENT");
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  fmt::print(
      "100 MB file to the page: {:.1f} MB/s / {:.1f} MB/s (plain C reader), ratio {:.2f}x; "
      "core alone {:.1f} MB/s\n",
      median(page), median(plain), median(page) / std::max(median(plain), 1e-9), median(core));

  const std::string yes = fmt::format("yes | head -c {}; exit", kYesBytes);
  double yes_core =
      core_alone_mb_per_s(yes, kYesBytes * 3 / 2, std::nullopt);  // "y\n" arrives as "y\r\n"
  double yes_floor = plain_reader_mb_per_s(
      fmt::format("printf '\\002'; yes | head -c {}; printf '\\003'; exit", kYesBytes));
  for (int rate : {0, 0, 20, 20}) {
    auto web = web_processes();
    reset_peak(getpid());
    for (pid_t pid : web) reset_peak(pid);
    std::string speed = yes_to_page(view, rate, yes);
    double web_peak = 0;
    for (pid_t pid : web) web_peak += peak_mb(pid);
    double mb_per_s = std::atof(speed.c_str());
    fmt::print(
        "{} MiB of `yes` to {}: {:.1f} MB/s / {:.1f} MB/s (plain C reader), ratio {:.2f}x; core "
        "alone {:.1f} MB/s; peak app {:.0f} MB, web process {:.0f} MB\n",
        kYesBytes >> 20,
        rate ? fmt::format("a page taking {} MB/s", rate) : "a page taking it at once", mb_per_s,
        yes_floor, mb_per_s / std::max(yes_floor, 1e-9), yes_core, peak_mb(getpid()), web_peak);
  }

  auto [plain_p50, plain_p99] = plain_echo_ms();
  auto [page_p50, page_p99] = echo_in_page(view);
  fmt::print(
      "keystroke echo in the page, ms [p50, p99]: [{:.2f}, {:.2f}] / [{:.2f}, {:.2f}] (plain C "
      "reader), ratio [{:.2f}x, {:.2f}x]\n",
      page_p50, page_p99, plain_p50, plain_p99, page_p50 / std::max(plain_p50, 1e-9),
      page_p99 / std::max(plain_p99, 1e-9));
  return 0;
}
