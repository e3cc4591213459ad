// Start-up and idle memory of the app's own executable beside a minimal
// WebKitGTK window of the same size and decoration (bench/minimal_window),
// each started cold, in an empty HOME, in alternating rounds:
// - first paint: from the start of the process to the first frame whose
//   window pixels, read from the X server, are not all of one colour as an
//   empty window's are, ms; with the CPU the process and its children spent
//   until then;
// - idle memory 10 s after that frame: USS (private pages), RSS and PSS summed
//   over the process and every process it started, MB;
// and each process's own share of both; for the app also the time to the
// first frame that differs from the first one over more than 1 % of its
// pixels, the interface mounted over its still start-up screen (the line
// field's grid drawn). Each program is asked to end as a
// person's Quit would (SIGTERM) and killed if it has not ended 10 s later.
// Both are measured in three rendering modes: without compositing, as the
// app runs on a machine without a graphics card, and with it, Skia
// rasterising on the CPU (as the app does unless told otherwise) or the GPU
// (WEBKIT_DISABLE_COMPOSITING_MODE and WEBKIT_SKIA_ENABLE_CPU_RENDERING set
// for both programs). Each figure is the median of its rounds, printed ours / floor
// in the same mode with the ratio, and the load average beside the run. Run
// under a display and a session bus, with the fakes' fixed ports held (the
// app's update check must find nobody there): `make bench`.
//
// With --home, the app starts each round in that home, signed in already,
// and reaches the site it shows first; the floor shows the page in the file
// given with --page, a still copy of that screen; both are measured after
// --idle seconds (10 unless given) in the app's mode without a graphics card,
// with the share of pixels the two windows have alike then, which says the
// floor shows the same screen.
// usage: startup_bench <quenfold-studio> <minimal_window> [rounds]
//        [--home DIR --page FILE] [--idle SECONDS]

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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
constexpr auto kPatience = std::chrono::minutes(1);
// A program asked to end that has not ended by then is killed.
constexpr auto kEndPatience = std::chrono::seconds(10);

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

// Every other pixel of every other row of the window, row by row; empty
// when it cannot be read. Through shared memory where the X server offers
// it: read through the socket and pixel by pixel, a 1200x660 window took
// about 50 ms a look on two busy cores, so the first frame was seen up to
// that much late and the CPU spent after it counted as spent before it.
struct Pixels {
  int width = 0, height = 0;
  std::vector<unsigned long> values;
};

// The pixels of a 32-bit image are read as they lie: XGetPixel's call per
// pixel took longer than the read itself.
void sample(const XImage& image, Pixels& pixels) {
  pixels.width = image.width;
  pixels.height = image.height;
  pixels.values.reserve(static_cast<size_t>((image.width + 1) / 2) * ((image.height + 1) / 2));
  const bool direct = image.bits_per_pixel == 32 && image.byte_order == LSBFirst;
  const unsigned long colour_bits = image.red_mask | image.green_mask | image.blue_mask;
  for (int y = 0; y < image.height; y += 2) {
    const char* row = image.data + static_cast<ptrdiff_t>(y) * image.bytes_per_line;
    for (int x = 0; x < image.width; x += 2) {
      if (!direct) {
        pixels.values.push_back(XGetPixel(const_cast<XImage*>(&image), x, y));
        continue;
      }
      uint32_t value;
      std::memcpy(&value, row + static_cast<ptrdiff_t>(x) * 4, sizeof value);
      pixels.values.push_back(value & colour_bits);
    }
  }
}

// The window's image through a shared memory segment; false when it cannot be.
bool sample_shared(Display* display, Window window, const XWindowAttributes& attributes,
                   Pixels& pixels) {
  XShmSegmentInfo segment{};
  XImage* image = XShmCreateImage(display, attributes.visual, attributes.depth, ZPixmap, nullptr,
                                  &segment, attributes.width, attributes.height);
  if (!image) return false;
  bool read = false;
  segment.shmid = shmget(IPC_PRIVATE, image->bytes_per_line * image->height, IPC_CREAT | 0600);
  if (segment.shmid >= 0) {
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    // Gone with the last detach, also if this program ends first.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    if (segment.shmaddr != reinterpret_cast<char*>(-1)) {
      segment.readOnly = False;
      if (XShmAttach(display, &segment)) {
        read = XShmGetImage(display, window, image, 0, 0, AllPlanes);
        if (read) sample(*image, pixels);
        XShmDetach(display, &segment);
        XSync(display, False);
      }
      shmdt(segment.shmaddr);
    }
  }
  image->data = nullptr;
  XDestroyImage(image);
  return read;
}

Pixels pixels_of(Display* display, Window window) {
  Pixels pixels;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return pixels;
  if (XShmQueryExtension(display) && sample_shared(display, window, attributes, pixels))
    return pixels;
  XImage* image =
      XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return pixels;
  sample(*image, pixels);
  XDestroyImage(image);
  return pixels;
}

// Whether the window's pixels are not all of one colour.
bool painted(Display* display, Window window) {
  const Pixels pixels = pixels_of(display, window);
  return std::ranges::any_of(pixels.values,
                             [&](unsigned long value) { return value != pixels.values.front(); });
}

// The share of pixels two windows of one size have alike, 0 to 1.
double alike(const Pixels& a, const Pixels& b) {
  if (a.width != b.width || a.height != b.height || a.values.empty()) return 0;
  size_t same = 0;
  for (size_t i = 0; i < a.values.size(); ++i) same += a.values[i] == b.values[i];
  return static_cast<double>(same) / static_cast<double>(a.values.size());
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
  double mounted_ms = 0;  // 0 when not asked for
  Memory memory;
  size_t processes = 0;
  // Each process's own, by command name, in the order found: its CPU until
  // the first frame, and its memory after the idle time.
  std::vector<std::pair<std::string, double>> cpu_each;
  std::vector<std::pair<std::string, Memory>> each;
  Pixels screen;  // at the end of the idle time
};

struct Run {
  std::vector<std::string> argv;
  bool cpu_rendering = true;
  bool compositing = false;
  std::string home;  // empty: an empty one of its own, removed after
  std::chrono::seconds idle{10};
  bool wait_for_mount = false;
};

// Less of the window alike than this after the first frame: the interface
// has drawn over its still copy.
constexpr double kMountedAlike = 0.99;

// Asks the processes to end as a person's Quit would, then kills what stays.
void end_tree(pid_t pid) {
  const auto tree = tree_of(pid);
  kill(pid, SIGTERM);
  const auto asked = Clock::now();
  while (waitpid(pid, nullptr, WNOHANG) == 0 && Clock::now() - asked < kEndPatience) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (pid_t each : tree) kill(each, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Starts the program cold and measures it.
std::optional<Figures> measure(Display* display, const Run& run) {
  char made[] = "/tmp/startup-bench-XXXXXX";
  if (run.home.empty() && !mkdtemp(made)) return std::nullopt;
  const std::string home = run.home.empty() ? made : run.home;
  const std::filesystem::path folder(home);
  std::filesystem::remove_all(folder / "run");
  auto started = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", run.cpu_rendering ? "1" : "0", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", run.compositing ? "0" : "1", 1);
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
    std::vector<char*> argv;
    for (const auto& arg : run.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::optional<Figures> figures;
  std::optional<Window> window;
  Clock::time_point painted_at;
  while (Clock::now() - started < kPatience) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = 0;
      break;
    }
    if (!window) window = window_of(display, pid);
    if (window && painted(display, *window)) {
      figures.emplace();
      painted_at = Clock::now();
      figures->paint_ms = std::chrono::duration<double, std::milli>(painted_at - started).count();
      const auto pids = tree_of(pid);
      figures->cpu_ms = cpu_ms(pids);
      for (pid_t each : pids)
        figures->cpu_each.emplace_back(quenfold::bench::name_of(each), cpu_ms({each}));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (figures && run.wait_for_mount) {
    const Pixels first = pixels_of(display, *window);
    while (Clock::now() - started < kPatience) {
      if (alike(first, pixels_of(display, *window)) < kMountedAlike) {
        figures->mounted_ms =
            std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (figures) {
    // Idle from the first frame, for the app as for the floor.
    std::this_thread::sleep_until(painted_at + run.idle);
    auto pids = tree_of(pid);
    figures->memory = memory_of(pids);
    figures->processes = pids.size();
    for (pid_t each : pids)
      figures->each.emplace_back(quenfold::bench::name_of(each), memory_of({each}));
    figures->screen = pixels_of(display, *window);
  }
  if (pid > 0) end_tree(pid);
  if (run.home.empty()) std::filesystem::remove_all(folder);
  return figures;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The median with the rounds' least and most.
std::string spread(const std::vector<double>& values, const char* unit) {
  if (values.empty()) return fmt::format("none {}", unit);
  const auto [least, most] = std::ranges::minmax(values);
  return fmt::format("{:.1f} {} ({:.1f}-{:.1f})", median(values), unit, least, most);
}

void print_line(const std::string& what, const std::vector<double>& ours,
                const std::vector<double>& floor, const char* unit) {
  fmt::print("{}: {} / {} (minimal WebKitGTK window), ratio {:.2f}x\n", what, spread(ours, unit),
             spread(floor, unit), median(ours) / median(floor));
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five;
  file >> one >> five;
  return fmt::format("{} (1 min), {} (5 min)", one, five);
}

struct Series {
  std::vector<double> paint, cpu, mounted, uss, rss, pss, anonymous;
};

struct Mode {
  const char* name = "";
  bool cpu_rendering = true;
  bool compositing = false;
  Series app{}, floor{};
  std::vector<Figures> app_rounds{}, floor_rounds{};
};

// The processes one by one, as medians over the rounds.
void print_processes(const char* whose, const std::vector<Figures>& rounds) {
  if (rounds.empty()) return;
  for (size_t i = 0; i < rounds.front().cpu_each.size(); ++i) {
    const std::string& name = rounds.front().cpu_each[i].first;
    std::vector<double> cpu;
    for (const Figures& figures : rounds) {
      if (i < figures.cpu_each.size() && figures.cpu_each[i].first == name)
        cpu.push_back(figures.cpu_each[i].second);
    }
    fmt::print("  {} process {}: CPU until the first frame {:.0f} ms\n", whose, name, median(cpu));
  }
  for (size_t i = 0; i < rounds.front().each.size(); ++i) {
    const std::string& name = rounds.front().each[i].first;
    std::vector<double> uss, rss, anonymous;
    for (const Figures& figures : rounds) {
      if (i >= figures.each.size() || figures.each[i].first != name) continue;
      uss.push_back(figures.each[i].second.uss);
      rss.push_back(figures.each[i].second.rss);
      anonymous.push_back(figures.each[i].second.anonymous);
    }
    fmt::print("  {} process {}: USS {:.1f} MB, RSS {:.1f} MB, anonymous {:.1f} MB\n", whose, name,
               median(uss), median(rss), median(anonymous));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string home, page;
  int idle_seconds = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--home" && i + 1 < argc) {
      home = argv[++i];
    } else if (arg == "--page" && i + 1 < argc) {
      page = argv[++i];
    } else if (arg == "--idle" && i + 1 < argc) {
      idle_seconds = std::max(1, std::atoi(argv[++i]));
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() < 2 || home.empty() != page.empty()) {
    fmt::print(
        "usage: startup_bench <quenfold-studio> <minimal_window> [rounds] [--home DIR --page "
        "FILE] [--idle SECONDS]\n");
    return 2;
  }
  const int rounds = positional.size() > 2 ? std::max(1, std::atoi(positional[2].c_str())) : 5;
  // Each round shows as it ends, also through a pipe.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    fmt::print("start-up: no X display\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_errors);
  fmt::print("start-up: load average {} at the start\n", load_average());
  const bool signed_in = !home.empty();
  std::vector<Mode> modes;
  if (signed_in) {
    modes.push_back({.name = "Signed in on the first site, no compositing, Skia on the CPU (the "
                             "app's mode without a graphics card), the floor showing a still copy "
                             "of that screen",
                     .cpu_rendering = true,
                     .compositing = false});
  } else {
    modes.push_back({.name = "No compositing, Skia on the CPU (the app's mode without a graphics "
                             "card)",
                     .cpu_rendering = true,
                     .compositing = false});
    modes.push_back({.name = "Compositing, Skia on the CPU (the app's mode with one)",
                     .cpu_rendering = true,
                     .compositing = true});
    modes.push_back(
        {.name = "Compositing, Skia on the GPU", .cpu_rendering = false, .compositing = true});
  }
  std::vector<double> alike_rounds;
  for (int round = 1; round <= rounds; ++round) {
    for (Mode& mode : modes) {
      Pixels floor_screen;
      for (bool ours : {false, true}) {
        Run run;
        run.argv = {ours ? positional[0] : positional[1]};
        if (!ours && signed_in) run.argv.push_back(page);
        run.cpu_rendering = mode.cpu_rendering;
        run.compositing = mode.compositing;
        if (ours) run.home = home;
        run.idle = std::chrono::seconds(idle_seconds);
        run.wait_for_mount = ours;
        auto figures = measure(display, run);
        const char* name = ours ? "app" : "minimal window";
        if (!figures) {
          fmt::print("start-up: the {} did not paint\n", name);
          return 1;
        }
        fmt::print(
            "round {} {}, {}: first paint {:.0f} ms (CPU {:.0f} ms){}, idle USS {:.0f} MB, RSS "
            "{:.0f} MB, PSS {:.0f} MB, anonymous {:.0f} MB in {} processes\n",
            round, name, mode.name, figures->paint_ms, figures->cpu_ms,
            figures->mounted_ms > 0 ? fmt::format(", drawn over at {:.0f} ms", figures->mounted_ms)
                                    : "",
            figures->memory.uss, figures->memory.rss, figures->memory.pss,
            figures->memory.anonymous, figures->processes);
        Series& series = ours ? mode.app : mode.floor;
        series.paint.push_back(figures->paint_ms);
        series.cpu.push_back(figures->cpu_ms);
        if (figures->mounted_ms > 0) series.mounted.push_back(figures->mounted_ms);
        series.uss.push_back(figures->memory.uss);
        series.rss.push_back(figures->memory.rss);
        series.pss.push_back(figures->memory.pss);
        series.anonymous.push_back(figures->memory.anonymous);
        if (!ours) floor_screen = figures->screen;
        if (ours && signed_in) {
          alike_rounds.push_back(alike(figures->screen, floor_screen));
          fmt::print("round {}: the two windows have {:.1f} % of their pixels alike\n", round,
                     alike_rounds.back() * 100);
        }
        figures->screen = {};
        (ours ? mode.app_rounds : mode.floor_rounds).push_back(std::move(*figures));
      }
    }
  }
  for (const Mode& mode : modes) {
    fmt::print("{}, median of {} rounds:\n", mode.name, rounds);
    print_line("first paint, process start to first drawn frame", mode.app.paint, mode.floor.paint,
               "ms");
    print_line("  CPU until then, all processes", mode.app.cpu, mode.floor.cpu, "ms");
    fmt::print("  app: the interface drawn over its still first screen at {}\n",
               spread(mode.app.mounted, "ms"));
    print_line(fmt::format("idle USS {} s after it, all processes", idle_seconds), mode.app.uss,
               mode.floor.uss, "MB");
    print_line("  RSS", mode.app.rss, mode.floor.rss, "MB");
    print_line("  PSS", mode.app.pss, mode.floor.pss, "MB");
    print_line("  anonymous", mode.app.anonymous, mode.floor.anonymous, "MB");
    print_processes("app", mode.app_rounds);
    print_processes("floor", mode.floor_rounds);
  }
  if (signed_in) {
    fmt::print("  pixels alike between the two windows: {:.1f} %\n", median(alike_rounds) * 100);
  }
  fmt::print("start-up: load average {} at the end\n", load_average());
  XCloseDisplay(display);
  return 0;
}
