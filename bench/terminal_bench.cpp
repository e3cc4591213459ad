// Terminal output from a program writing as fast as it can (`yes`), through
// the real shell, bridge and page: MB/s and peak memory of the app and of its
// web process, with a page that takes output at once and with a slow one.
// The floor is the same program read by the core alone (no page). Run under a
// display: `make bench`.

#include <fmt/core.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "context/context.h"
#include "src/main/app_main.h"
#include "src/main/command_table.h"
#include "src/pty/terminals.h"
#include "src/shell/application.h"
#include "src/shell/bridge.h"
#include "support/gtk_test.h"

namespace {

using namespace quenfold;
constexpr size_t kBytes = size_t{64} << 20;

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
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(file)), {});
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string comm = stat.substr(open + 1, close - open - 1);
    pid_t ppid = std::stoi(stat.substr(close + 4));
    if (ppid == getpid() && comm.starts_with("WebKitWebProces")) found.push_back(std::stoi(name));
  }
  return found;
}

// The floor: the core reading the terminal with nobody behind the channel.
class CountingSink : public shell::ChannelSink {
 public:
  void deliver(uint64_t, nlohmann::json message, shell::Seen seen) override {
    std::lock_guard lock(mutex_);
    if (message == "__EXIT__") {
      done_ = true;
      changed_.notify_all();
    }
    if (seen) seen();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};

std::string program() { return fmt::format("yes | head -c {}; exit", kBytes); }

double floor_mb_per_s() {
  auto sink = std::make_shared<CountingSink>();
  auto start = std::chrono::steady_clock::now();
  auto id = pty::pty_open(std::nullopt, 120, 40, program(), shell::Channel(1, sink));
  if (!id) return 0;
  sink->wait();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return kBytes * 1.5 / took.count() / 1e6;  // "y\n" reaches the page as "y\r\n"
}

// `rate` is how many MB/s the page's handler takes; 0 for at once.
std::string page_run(WebKitWebView* view, int rate) {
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
                                               rate, nlohmann::json(program()).dump()),
                                   std::chrono::minutes(5));
}

}  // namespace

int main() {
  quenfold::testing::ensure_gtk();
  auto context = context::generate_context(std::make_unique<const context::AssetStore>());
  shell::Application application(std::move(*context));
  shell::Bridge bridge(&app::invoke_handler);
  app::install_shell(application, bridge);
  WebKitWebView* view = application.open_main_window();
  if (!quenfold::testing::wait_for_js(
          view, "window.__quenfold && document.querySelector('[data-screen]')"))
    return 1;

  reset_peak(getpid());
  double floor = floor_mb_per_s();
  fmt::print("floor, the core alone: {:.1f} MB/s, app peak {:.0f} MB\n", floor, peak_mb(getpid()));
  // Each twice: memory must stay where it was, run after run.
  for (int rate : {0, 0, 20, 20}) {
    auto web = web_processes();
    reset_peak(getpid());
    for (pid_t pid : web) reset_peak(pid);
    std::string speed = page_run(view, rate);
    double web_peak = 0;
    for (pid_t pid : web) web_peak += peak_mb(pid);
    fmt::print(
        "{} MiB of `yes` to {}: {} MB/s (floor {:.1f}), peak app {:.0f} MB, web process {:.0f} "
        "MB\n",
        kBytes >> 20,
        rate ? fmt::format("a page taking {} MB/s", rate) : "a page taking it at once", speed,
        floor, peak_mb(getpid()), web_peak);
  }
  return 0;
}
