// HTTP plug-in figures against a local HTTPS server (Node, keep-alive):
// requests a second and latency with 16 requests at once, each request the
// plug-in's fetch, fetch_send and fetch_read_body, next to Node's own fetch
// to the same server in the same run. `make bench`.

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "context/grants.h"
#include "src/platform/process.h"
#include "src/platform/program_lookup.h"
#include "src/shell/plugins.h"

namespace {

using namespace quenfold;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kRequests = 4000;
constexpr int kAtOnce = 16;
const std::string kPeer = QUENFOLD_SOURCE_DIR "/bench/http_bench_peer.mjs";
const std::string kKeys = QUENFOLD_BINARY_DIR "/test-keys";

// Sends one command to the plug-in and blocks the calling thread until its resolver runs, so each
// caller has one command in flight at a time. The resolver holds the promise by reference; the
// wait on the future keeps this frame alive until the answer is set.
json call(shell::Bridge& bridge, const std::string& command, json args) {
  std::promise<json> promise;
  auto future = promise.get_future();
  shell::Call c;
  c.name = "plugin:http|" + command;
  c.args = std::move(args);
  c.window = "main";
  c.resolver = shell::Resolver([&promise](bool ok, std::string text) {
    // A refusal or failure is not thrown: it comes back as an object with an "error" key, which
    // callers must tell from a real answer themselves.
    promise.set_value(ok ? json::parse(text) : json{{"error", text}});
  });
  bridge.dispatch(std::move(c));
  return future.get();
}

void one_request(shell::Bridge& bridge, const std::string& url) {
  // The answer to fetch is passed on unchanged as the handle for the next two commands, which must
  // follow in this order.
  json rid = call(bridge, "fetch", {{"url", url}});
  call(bridge, "fetch_send", {{"rid", rid}});
  // Reads until done is true. An error object has no done key, so the default of true ends the
  // loop instead of repeating a failed read.
  while (call(bridge, "fetch_read_body", {{"rid", rid}}).value("done", true) == false) {
  }
}

}  // namespace

int main() {
  auto node = platform::resolve_program("node");
  if (!node) {
    fmt::print(stderr, "node is needed for the server\n");
    return 1;
  }
  platform::SpawnOptions options;
  options.program = *node;
  options.args = {kPeer, "server", kKeys};
  auto server = platform::spawn(options);
  if (!server) return 1;
  std::promise<std::string> port_promise;
  auto port_future = port_promise.get_future();
  std::thread reader =
      platform::read_lines(server->take_stdout(), [&, first = true](std::string_view line) mutable {
        // Only the first line is the port. Later lines are read and dropped, since setting the
        // promise a second time would throw.
        if (first) port_promise.set_value(std::string(line));
        first = false;
      });
  const std::string url = "https://127.0.0.1:" + port_future.get() + "/items";

  auto grants = context::builtin_grants();
  auto checker = std::make_shared<const shell::PermissionChecker>(
      std::move(*shell::PermissionChecker::build(*grants, shell::Folders::from_environment())));
  shell::Bridge bridge(nullptr);
  bridge.set_plugin_gate(shell::permission_gate(checker));
  shell::install_http_plugin(bridge, checker);

  for (int i = 0; i < 32; ++i) one_request(bridge, url);  // warm the connections
  std::atomic<int> next = 0;
  std::mutex mutex;
  std::vector<double> times;
  auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < kAtOnce; ++w) {
    workers.emplace_back([&] {
      // Workers claim requests from one shared counter, so exactly 4000 are made however unevenly
      // they run. Each of the 16 fails the test once on its way out, leaving the counter at 4016.
      while (next++ < kRequests) {
        auto begin = Clock::now();
        one_request(bridge, url);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        // Taken after ms is computed, so waiting for the lock does not count towards a request's
        // latency.
        std::lock_guard lock(mutex);
        times.push_back(ms);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(times.begin(), times.end());
  // Picks from the sorted times by rank: with 4000 of them, 0.5 reads index 2000 and 0.99 index
  // 3960. The min keeps a q of 1 inside the vector.
  auto at = [&](double q) {
    return times[std::min(times.size() - 1, static_cast<size_t>(q * times.size()))];
  };
  fmt::print("plug-in     {:8.0f} requests/s  p50 {:6.2f} ms  p99 {:6.2f} ms  ({} at once)\n",
             kRequests / seconds, at(0.5), at(0.99), kAtOnce);

  platform::SpawnOptions client;
  client.program = *node;
  client.args = {kPeer, "client", url, std::to_string(kRequests), std::to_string(kAtOnce)};
  // Node adds the certificates in this file to those it trusts already, so its fetch accepts the
  // local server's certificate.
  client.env = platform::environment_with({{"NODE_EXTRA_CA_CERTS", kKeys + "/test-ca.pem"}});
  auto ran = platform::run(client, std::chrono::minutes(5));
  // Parsing without exceptions gives a discarded value for bad output, which is not an object and
  // so takes the failure branch below.
  json node_figures = ran ? json::parse(ran->out, nullptr, false) : json();
  if (node_figures.is_object()) {
    fmt::print("node fetch  {:8.0f} requests/s  p50 {:6.2f} ms  p99 {:6.2f} ms  ({} at once)\n",
               node_figures["rps"].get<double>(), node_figures["p50"].get<double>(),
               node_figures["p99"].get<double>(), kAtOnce);
  } else {
    fmt::print(stderr, "node fetch failed: {}\n", ran ? ran->err : ran.error().text());
  }
  (void)server->kill_tree();
  (void)server->wait();
  // Joined only after the server is killed, as the thread reads that server's output. Destroying
  // it unjoined would end the program.
  reader.join();
  return 0;
}
