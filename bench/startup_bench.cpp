// Start-up and idle memory of the app's main window beside a minimal
// WebKitGTK window, each started as a process of its own, in alternating
// rounds:
// - first paint: from the process's start to the first frame drawn after the
//   page has its content (the app: its first screen), ms;
// - idle memory: after 5 s idle, the PSS of the process and of every process
//   it started (WebKit's web and network processes), MB.
// Each figure is the median of its rounds, with the ratio to the floor.
// Run under a display: `make bench` (the rounds may be given as an argument).

#include <fmt/core.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/proc_tree.h"
#include "context/context.h"
#include "src/main/app_main.h"
#include "src/main/command_table.h"
#include "src/shell/application.h"
#include "src/shell/bridge.h"
#include "support/gtk_test.h"

namespace {

using namespace quenfold;
using Clock = std::chrono::steady_clock;
constexpr auto kIdle = std::chrono::seconds(5);

// What the child writes to its pipe once it has painted: the steady clock at
// that frame, in microseconds (one clock for every process of the machine).
void report_painted(int pipe) {
  auto at = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
                .count();
  std::string line = fmt::format("{}\n", at);
  if (write(pipe, line.data(), line.size()) < 0) _exit(1);
  close(pipe);
}

// Waits for the page's content, then for the next frame to be drawn.
bool wait_for_paint(WebKitWebView* view, const std::string& content) {
  if (!quenfold::testing::wait_for_js(view, content, std::chrono::minutes(1))) return false;
  return quenfold::testing::run_js(
             view,
             "await new Promise((r) => requestAnimationFrame(() => setTimeout(r))); return 1;",
             std::chrono::minutes(1)) == "1";
}

[[noreturn]] void run_app(int pipe) {
  quenfold::testing::ensure_gtk();
  auto context = context::generate_context(std::make_unique<const context::AssetStore>());
  shell::Application application(std::move(*context));
  shell::Bridge bridge(&app::invoke_handler);
  app::install_shell(application, bridge);
  WebKitWebView* view = application.open_main_window();
  if (!wait_for_paint(view, "window.__quenfold && document.querySelector('[data-screen]')"))
    _exit(1);
  report_painted(pipe);
  quenfold::testing::spin_for(std::chrono::hours(1));
  _exit(0);
}

// The floor: a window holding one web view with one line of text.
[[noreturn]] void run_minimal(int pipe) {
  quenfold::testing::ensure_gtk();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, "<!doctype html><p id=content>Hello</p>", "about:blank");
  if (!wait_for_paint(view, "document.getElementById('content')")) _exit(1);
  report_painted(pipe);
  quenfold::testing::spin_for(std::chrono::hours(1));
  _exit(0);
}

double pss_mb(pid_t pid) {
  double kb = 0;
  std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("Pss:")) kb += std::stod(line.substr(4));
  }
  return kb / 1024;
}

struct Figures {
  double paint_ms = 0;
  double pss_mb = 0;
  // PSS by kind of process below the window's own (WebKit's web and network
  // processes), with how many of each kind run.
  std::map<std::string, std::pair<int, double>> children;
  double own_mb = 0;
};

// PSS of `pid` and every process below it.
void add_tree_pss(pid_t pid, Figures& figures, bool own) {
  double mb = pss_mb(pid);
  figures.pss_mb += mb;
  if (own) {
    figures.own_mb = mb;
  } else {
    auto& [count, total] = figures.children[bench::name_of(pid)];
    ++count;
    total += mb;
  }
  for (pid_t child : bench::children_of(pid)) add_tree_pss(child, figures, false);
}

std::string breakdown(const Figures& figures) {
  std::string text = fmt::format("window process {:.0f}", figures.own_mb);
  for (const auto& [name, entry] : figures.children) {
    text += fmt::format(", {} x{} {:.0f}", name, entry.first, entry.second);
  }
  return text;
}

// Starts one window as a child process and measures it; nothing on failure.
std::optional<Figures> measure(bool app) {
  int pipes[2];
  if (pipe(pipes) != 0) return std::nullopt;
  auto started = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    close(pipes[0]);
    if (app) run_app(pipes[1]);
    run_minimal(pipes[1]);
  }
  close(pipes[1]);
  char line[64] = {};
  FILE* from = fdopen(pipes[0], "r");
  bool painted = from && fgets(line, sizeof line, from);
  if (from) fclose(from);
  std::optional<Figures> figures;
  if (painted) {
    auto at = Clock::time_point(std::chrono::microseconds(std::stoll(line)));
    std::this_thread::sleep_for(kIdle);
    figures.emplace();
    figures->paint_ms = std::chrono::duration<double, std::milli>(at - started).count();
    add_tree_pss(pid, *figures, true);
  }
  // The whole group of the child's WebKit processes goes with it.
  for (pid_t child : bench::children_of(pid)) kill(child, SIGKILL);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return figures;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

// The number of rounds may be given as the one argument (default 5).
int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // Both windows start from empty folders of their own, so what an earlier
  // run of the app left (a stored session, caches) does not change the first
  // screen.
  char folder[] = "/tmp/startup-bench-XXXXXX";
  if (!mkdtemp(folder)) {
    fmt::print("start-up: no temporary folder: {}\n", std::strerror(errno));
    return 1;
  }
  for (const char* name :
       {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    setenv(name, (std::filesystem::path(folder) / name).c_str(), 1);
  }
  std::vector<double> app_paint, app_pss, floor_paint, floor_pss;
  for (int round = 0; round < rounds; ++round) {
    for (bool app : {false, true}) {
      auto figures = measure(app);
      if (!figures) {
        fmt::print("start-up: the {} window did not paint\n", app ? "app's" : "minimal");
        std::filesystem::remove_all(folder);
        return 1;
      }
      fmt::print("round {} {}: first paint {:.0f} ms, idle PSS {:.0f} MB ({})\n", round + 1,
                 app ? "app" : "minimal window", figures->paint_ms, figures->pss_mb,
                 breakdown(*figures));
      (app ? app_paint : floor_paint).push_back(figures->paint_ms);
      (app ? app_pss : floor_pss).push_back(figures->pss_mb);
    }
  }
  fmt::print(
      "first paint: {:.0f} ms   floor (minimal WebKitGTK window) {:.0f} ms   ratio {:.2f}x\n",
      median(app_paint), median(floor_paint), median(app_paint) / median(floor_paint));
  fmt::print(
      "idle PSS, all processes: {:.0f} MB   floor (minimal WebKitGTK window) {:.0f} MB   ratio "
      "{:.2f}x\n",
      median(app_pss), median(floor_pss), median(app_pss) / median(floor_pss));
  std::filesystem::remove_all(folder);
  return 0;
}
