// Review figures against the headless test browser: screenshot latency of the
// review page (p50 over 50 shots, command call to answer) beside a raw
// DevTools capture over the same connection, in turns, printed ours / floor;
// the evaluation round trip (p50 over 200), and how long a stop and an exit
// take. `make bench`.

#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <vector>

#include "src/browser/cdp_connection.h"
#include "src/iterate/review_session.h"
#include "src/iterate/review_start.h"
#include "src/platform/process.h"
#include "src/shell/runtime.h"
#include "support/command_call.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace {

using namespace quenfold;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. For an even count it gives the upper
// of the two middle values: of 50 shots, index 25, the 26th smallest. The vector must not be
// empty.
double p50(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs the start coroutine on the shared runtime and blocks for its outcome, so it must be called
// from a thread that the runtime does not need to finish the work.
iterate::Outcome start(const std::string& url) {
  return boost::asio::co_spawn(
             shell::Runtime::get().io(),
             iterate::iterate_start(fs::path(QUENFOLD_SOURCE_DIR) / "testing" / "chromium-headless",
                                    "bench", url, "", shell::Channel()),
             boost::asio::use_future)
      .get();
}

// The floor of a screenshot: Page.captureScreenshot sent as it is on the
// review's own DevTools connection, its answer left undecoded.
bool raw_capture() {
  // Takes the session from the slot for each capture, so there is nothing to capture, and the
  // result is false, unless a review is running.
  auto session = iterate::ReviewSessionSlot::get().copy();
  if (!session) return false;
  auto reply = boost::asio::co_spawn(
                   shell::Runtime::get().io(),
                   browser::cdp_call(session, "Page.captureScreenshot", {{"format", "png"}}, true),
                   boost::asio::use_future)
                   .get();
  // Reports only whether a reply came; the image data inside is not looked at, which keeps
  // decoding out of the floor.
  return reply.has_value();
}

}  // namespace

int main() {
  testing::TempDir dir;
  testing::write_file(dir / "index.html",
                      "<!doctype html><style>body{background:linear-gradient(#f80,#08f)}</style>"
                      "<h1>Review</h1><p>" +
                          std::string(2000, 'x') + "</p>");
  platform::SpawnOptions options;
  options.program = "/usr/bin/python3";
  // Port 0 lets the system choose a free port, which the script prints as its first line. The
  // flush matters because the loop below waits for that line. The folder reaches the script as
  // sys.argv[1].
  options.args = {"-u", "-c",
                  "import http.server, os, sys\nos.chdir(sys.argv[1])\n"
                  "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), "
                  "http.server.SimpleHTTPRequestHandler)\n"
                  "print(s.server_address[1], flush=True)\ns.serve_forever()\n",
                  dir.path().string()};
  // Python's request handler logs each request to stderr, which would otherwise mix with the
  // figures.
  options.stderr_mode = platform::Stdio::kNull;
  auto server = platform::spawn(options);
  if (!server) return 1;
  // Kept in a local that lasts to the end of main, so the pipe stays open while the server runs.
  auto out = server->take_stdout();
  std::string port;
  char c = 0;
  while (read(out.get(), &c, 1) == 1 && c != '\n') port += c;

  auto started = start("http://localhost:" + port + "/index.html");
  if (!started) {
    fmt::print("start failed: {}\n", started.error());
    return 1;
  }
  testing::call_command("iterate_viewport", {{"width", 0}, {"mobile", false}});
  // The size is printed because the cost of a capture depends on how many pixels the page has.
  auto size = testing::call_command("iterate_eval", {{"expression", "[innerWidth, innerHeight]"}});
  fmt::print("review page: {}\n", size.text);

  std::vector<double> shots, raw;
  // Each pass takes one shot of each kind, so a change in the machine's load falls on both series
  // alike.
  for (int i = 0; i < 50; ++i) {
    auto t = Clock::now();
    auto answer = testing::call_command("iterate_screenshot", nlohmann::json::object());
    // Stored before the check, so printing a failure is not timed, though the failed shot's own
    // time still counts in the median.
    shots.push_back(ms_since(t));
    if (!answer.ok) fmt::print("screenshot failed: {}\n", answer.text);
    // Restarted here so that the command's time and any message above stay out of the raw figure.
    t = Clock::now();
    if (!raw_capture()) fmt::print("raw capture failed\n");
    raw.push_back(ms_since(t));
  }
  std::vector<double> evals;
  for (int i = 0; i < 200; ++i) {
    auto t = Clock::now();
    // The page has no title, so the expression gives 1: a tiny answer that leaves the round trip
    // as the main cost.
    testing::call_command("iterate_eval", {{"expression", "document.title.length + 1"}});
    evals.push_back(ms_since(t));
  }
  // The ratio is between the two medians, not the median of the ratios of single pairs.
  fmt::print(
      "iterate_screenshot p50: {:.2f} ms / {:.2f} ms (raw DevTools capture), ratio {:.2f}x\n",
      p50(shots), p50(raw), p50(shots) / p50(raw));
  fmt::print("iterate_eval round trip p50: {:.3f} ms\n", p50(evals));

  auto t = Clock::now();
  testing::call_command("iterate_stop", nlohmann::json::object());
  fmt::print("iterate_stop: {:.1f} ms\n", ms_since(t));

  // The stop above ended the first review, so a second is started to give the shutdown a live one
  // to end. The clock is reset after it, which leaves the start out of the figure.
  start("http://localhost:" + port + "/index.html");
  t = Clock::now();
  iterate::iterate_shutdown();
  fmt::print("iterate_shutdown: {:.1f} ms\n", ms_since(t));

  (void)server->kill_tree();
  (void)server->wait();
  return 0;
}
