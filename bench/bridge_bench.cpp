// Bridge figures measured from the page: round trip of a trivial command
// (p50, p99 over 10,000 calls) and channel throughput for 8 KiB messages.
// Run under a display: `make bench`.

#include <fmt/core.h>
#include <sodium.h>

#include <memory>
#include <thread>

#include "context/context.h"
#include "src/shell/application.h"
#include "src/shell/bridge.h"
#include "src/shell/runtime.h"
#include "support/gtk_test.h"

namespace {

using namespace quenfold;

bool bench_commands(shell::Call call) {
  if (call.name == "bench_echo") {
    call.resolver.resolve(nullptr);
    return true;
  }
  if (call.name == "bench_stream") {
    int count = (*call.args)["count"];
    shell::Channel channel = call.open_channel((*call.args)["channel"]["__channel__"]);
    std::thread([count, channel, resolver = call.resolver] {
      // 6 KiB of bytes is 8 KiB of base64, the size of a terminal burst.
      std::string bytes(6144, 'x');
      std::string text(sodium_base64_ENCODED_LEN(6144, sodium_base64_VARIANT_ORIGINAL), '\0');
      sodium_bin2base64(text.data(), text.size(),
                        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                        sodium_base64_VARIANT_ORIGINAL);
      text.pop_back();  // the terminating NUL
      for (int i = 0; i < count; ++i) channel.send(text);
      resolver.resolve(count);
    }).detach();
    return true;
  }
  return false;
}

}  // namespace

int main() {
  quenfold::testing::ensure_gtk();
  if (sodium_init() < 0) return 1;
  auto context = context::generate_context(std::make_unique<const context::AssetStore>());
  shell::Application app(std::move(*context));
  shell::Bridge bridge(&bench_commands);
  app.add_view_created_hook(
      [&](const std::string& label, WebKitWebView* view) { bridge.attach(view, label); });
  WebKitWebView* view = app.open_main_window();
  if (!quenfold::testing::wait_for_js(
          view, "window.__quenfold && document.querySelector('[data-screen]')"))
    return 1;

  std::string latency = quenfold::testing::run_js(view, R"(
    // The page's clock is coarse (about 1 ms), so calls are timed in runs of
    // 20 and each run's mean is one sample: 500 samples over 10,000 calls.
    for (let i = 0; i < 200; i++) await __quenfold.invoke('bench_echo', {});
    const samples = [];
    const start = performance.now();
    for (let run = 0; run < 500; run++) {
      const t = performance.now();
      for (let i = 0; i < 20; i++) await __quenfold.invoke('bench_echo', {});
      samples.push((performance.now() - t) / 20);
    }
    const mean = (performance.now() - start) / 10000;
    samples.sort((a, b) => a - b);
    return [+samples[250].toFixed(3), +samples[495].toFixed(3), +mean.toFixed(3)];
  )");
  fmt::print("round trip of a trivial command, ms [p50, p99 of 20-call means, overall mean]: {}\n",
             latency);

  std::string raw = quenfold::testing::run_js(view, R"(
    const ipc = window.webkit.messageHandlers.ipc;
    const msg = JSON.stringify({cmd: 'bench_echo', args: {}});
    const t = performance.now();
    for (let i = 0; i < 5000; i++) await ipc.postMessage(msg);
    return +((performance.now() - t) / 5000).toFixed(3);
  )");
  fmt::print("raw postMessage round trip without the page wrapper, ms: {}\n", raw);

  std::string throughput = quenfold::testing::run_js(view, R"(
    const count = 4000;
    let got = 0, bytes = 0;
    const channel = new __quenfold.Channel((m) => { got++; bytes += m.length; });
    const start = performance.now();
    await __quenfold.invoke('bench_stream', {count, channel});
    while (got < count) await new Promise((r) => setTimeout(r, 1));
    const seconds = (performance.now() - start) / 1000;
    return [Math.round(count / seconds), +(bytes / seconds / 1e6).toFixed(1)];
  )");
  fmt::print("channel, 8 KiB base64 messages [messages/s, MB/s]: {}\n", throughput);
  return 0;
}
