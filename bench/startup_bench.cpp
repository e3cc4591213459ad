// Start-up and idle memory of the app's own executable beside a minimal
// WebKitGTK window of the same size and decoration (bench/minimal_window),
// each started cold, in an empty HOME, in alternating rounds:
// - first paint: from the start of the process to the first frame whose
//   window pixels, read from the X server, are not all of one colour as an
//   empty window's are, ms; with the CPU the process and its children spent
//   until then;
// - idle memory 10 s after that frame: USS (private pages), RSS and PSS summed
//   over the process and every process it started, MB.
// Both are measured in three rendering modes: without compositing, as the
// app runs on a machine without a graphics card, and with it, Skia
// rasterising on the CPU (as the app does unless told otherwise) or the GPU
// (WEBKIT_DISABLE_COMPOSITING_MODE and WEBKIT_SKIA_ENABLE_CPU_RENDERING set
// for both programs). Each figure is the median of its rounds, printed ours / floor
// in the same mode with the ratio, and the load average beside the run. Run
// under a display and a session bus, with the fakes' fixed ports held (the
// app's update check must find nobody there): `make bench`.
// usage: startup_bench <quenfold-studio> <minimal_window> [rounds]

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/proc_tree.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kIdle = std::chrono::seconds(10);
constexpr auto kPatience = std::chrono::minutes(1);

// A window may go away between listing and reading it; that is no failure.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The process and everything below it.
std::vector<pid_t> tree_of(pid_t pid) {
  std::vector<pid_t> all{pid};
  for (size_t i = 0; i < all.size(); ++i) {
    for (pid_t child : quenfold::bench::children_of(all[i])) all.push_back(child);
  }
  return all;
}

// The viewable top-level window the process made, if it has one yet.
std::optional<Window> window_of(Display* display, pid_t pid) {
  Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", True);
  if (net_wm_pid == None) return std::nullopt;
  Window root_return, parent_return, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children,
                  &count))
    return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], net_wm_pid, 0, 1, False, XA_CARDINAL, &type,
                           &format, &items, &after, &data) == Success &&
        data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) &&
          attributes.map_state == IsViewable && attributes.width > 100)
        found = children[i];
    }
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

// Whether the window's pixels are not all of one colour.
bool painted(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  XImage* image =
      XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool differs = false;
  for (int y = 0; y < image->height && !differs; y += 2) {
    for (int x = 0; x < image->width && !differs; x += 2) differs = XGetPixel(image, x, y) != first;
  }
  XDestroyImage(image);
  return differs;
}

// CPU time of the processes, ms.
double cpu_ms(const std::vector<pid_t>& pids) {
  double ticks = 0;
  for (pid_t pid : pids) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), {});
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // After the name: state is field 3, utime 14 and stime 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::stod(field);
    }
  }
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// USS also counts the pages of a shared library that no other process maps
// at that moment, so it moves with what else runs on the machine; the
// anonymous pages are the processes' own whatever runs beside them.
struct Memory {
  double uss = 0, rss = 0, pss = 0, anonymous = 0;  // MB
};

Memory memory_of(const std::vector<pid_t>& pids) {
  Memory total;
  for (pid_t pid : pids) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(file, line);) {
      auto kb = [&](std::string_view key) {
        return line.starts_with(key) ? std::stod(line.substr(key.size())) / 1024 : 0.0;
      };
      total.rss += kb("Rss:");
      total.pss += kb("Pss:");
      total.anonymous += kb("Anonymous:");
      total.uss += kb("Private_Clean:") + kb("Private_Dirty:");
    }
  }
  return total;
}

struct Figures {
  double paint_ms = 0;
  double cpu_ms = 0;
  Memory memory;
  size_t processes = 0;
};

// Starts `program` cold in an empty HOME of its own and measures it.
std::optional<Figures> measure(Display* display, const std::string& program, bool cpu_rendering,
                               bool compositing) {
  char home[] = "/tmp/startup-bench-XXXXXX";
  if (!mkdtemp(home)) return std::nullopt;
  const std::filesystem::path folder(home);
  auto started = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home, 1);
    setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", cpu_rendering ? "1" : "0", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", compositing ? "0" : "1", 1);
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      setenv(name, (folder / name).c_str(), 1);
    }
    std::filesystem::create_directory(folder / "run");
    chmod((folder / "run").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::optional<Figures> figures;
  std::optional<Window> window;
  while (Clock::now() - started < kPatience) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = 0;
      break;
    }
    if (!window) window = window_of(display, pid);
    if (window && painted(display, *window)) {
      figures.emplace();
      figures->paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      figures->cpu_ms = cpu_ms(tree_of(pid));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (figures) {
    std::this_thread::sleep_for(kIdle);
    auto pids = tree_of(pid);
    figures->memory = memory_of(pids);
    figures->processes = pids.size();
  }
  if (pid > 0) {
    for (pid_t each : tree_of(pid)) kill(each, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  std::filesystem::remove_all(folder);
  return figures;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void print_line(const std::string& what, const std::vector<double>& ours,
                const std::vector<double>& floor, const char* unit) {
  fmt::print("{}: {:.1f} {} / {:.1f} {} (minimal WebKitGTK window), ratio {:.2f}x\n", what,
             median(ours), unit, median(floor), unit, median(ours) / median(floor));
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five;
  file >> one >> five;
  return fmt::format("{} (1 min), {} (5 min)", one, five);
}

struct Series {
  std::vector<double> paint, cpu, uss, rss, pss, anonymous;
};

struct Mode {
  const char* name;
  bool cpu_rendering;
  bool compositing;
  Series app, floor;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print("usage: startup_bench <quenfold-studio> <minimal_window> [rounds]\n");
    return 2;
  }
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  // Each round shows as it ends, also through a pipe.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    fmt::print("start-up: no X display\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_errors);
  fmt::print("start-up: load average {} at the start\n", load_average());
  Mode modes[] = {{"No compositing, Skia on the CPU (the app's mode without a graphics card)",
                   true,
                   false,
                   {},
                   {}},
                  {"Compositing, Skia on the CPU (the app's mode with one)", true, true, {}, {}},
                  {"Compositing, Skia on the GPU", false, true, {}, {}}};
  for (int round = 1; round <= rounds; ++round) {
    for (Mode& mode : modes) {
      for (bool ours : {false, true}) {
        auto figures =
            measure(display, ours ? argv[1] : argv[2], mode.cpu_rendering, mode.compositing);
        const char* name = ours ? "app" : "minimal window";
        if (!figures) {
          fmt::print("start-up: the {} did not paint\n", name);
          return 1;
        }
        fmt::print(
            "round {} {}, {}: first paint {:.0f} ms (CPU {:.0f} ms), idle USS {:.0f} MB, RSS "
            "{:.0f} "
            "MB, PSS {:.0f} MB, anonymous {:.0f} MB in {} processes\n",
            round, name, mode.name, figures->paint_ms, figures->cpu_ms, figures->memory.uss,
            figures->memory.rss, figures->memory.pss, figures->memory.anonymous,
            figures->processes);
        Series& series = ours ? mode.app : mode.floor;
        series.paint.push_back(figures->paint_ms);
        series.cpu.push_back(figures->cpu_ms);
        series.uss.push_back(figures->memory.uss);
        series.rss.push_back(figures->memory.rss);
        series.pss.push_back(figures->memory.pss);
        series.anonymous.push_back(figures->memory.anonymous);
      }
    }
  }
  for (const Mode& mode : modes) {
    fmt::print("{}, median of {} rounds:\n", mode.name, rounds);
    print_line("first paint, process start to first drawn frame", mode.app.paint, mode.floor.paint,
               "ms");
    print_line("  CPU until then, all processes", mode.app.cpu, mode.floor.cpu, "ms");
    print_line("idle USS 10 s after it, all processes", mode.app.uss, mode.floor.uss, "MB");
    print_line("  RSS", mode.app.rss, mode.floor.rss, "MB");
    print_line("  PSS", mode.app.pss, mode.floor.pss, "MB");
    print_line("  anonymous", mode.app.anonymous, mode.floor.anonymous, "MB");
  }
  fmt::print("start-up: load average {} at the end\n", load_average());
  XCloseDisplay(display);
  return 0;
}
