// Bridge figures measured from the page, each beside its floor measured in
// the same run and printed as a ratio:
// - calls through `__quenfold.invoke` with the start's secret, as the
//   interface makes them, against WebKitGTK's own message handler with reply
//   in a bare page: small, 64 KiB and 1 MiB, echoed, to the core and from it,
//   and a small call of one of the app's own commands;
// - a channel of terminal-sized messages sent one at a time by a core thread, against
//   the same messages handed to a bare page in batches of a few sizes, two
//   batches in the page at once as the bridge keeps them.
// Every line prints ours / floor.
// Run under a display: `make bench`.

#include <fmt/core.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "context/context.h"
#include "src/main/command_table.h"
#include "src/shell/application.h"
#include "src/shell/bridge.h"
#include "src/shell/runtime.h"
#include "support/gtk_test.h"

namespace {

using namespace quenfold;
// Base64 of a terminal's largest message, 64 KiB of output.
constexpr size_t kMessageBytes = 64 * 1024 / 3 * 4 + 4;
constexpr int kMessages = 500;

std::string base64_message() {
  std::string bytes(kMessageBytes / 4 * 3, 'x');
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

bool bench_commands(shell::Call call) {
  const nlohmann::json& args = *call.args;
  if (call.name == "bench_echo") {
    call.resolver.resolve(args.value("text", nlohmann::json()));
    return true;
  }
  if (call.name == "bench_take") {
    call.resolver.resolve(nullptr);
    return true;
  }
  if (call.name == "bench_give") {
    call.resolver.resolve(std::string(args["size"].get<size_t>(), 'x'));
    return true;
  }
  if (call.name == "bench_stream") {
    int count = args["count"];
    shell::Channel channel = call.open_channel(args["channel"]["__channel__"]);
    std::thread([count, channel, resolver = call.resolver] {
      const std::string text = base64_message();
      for (int i = 0; i < count; ++i) channel.send(text);
      resolver.resolve(count);
    }).detach();
    return true;
  }
  return app::invoke_handler(std::move(call));
}

// The floor's handler: answers the text it got ("echo"), a text of the asked
// size ("give:<n>"), or null.
gboolean floor_handler(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                       gpointer) {
  g_autofree char* text = jsc_value_to_string(value);
  std::string_view got(text);
  JSCContext* js = jsc_value_get_context(value);
  JSCValue* answer = nullptr;
  if (got.starts_with("echo")) {
    answer = jsc_value_new_string(js, text);
  } else if (got.starts_with("give:")) {
    answer = jsc_value_new_string(js, std::string(std::stoul(text + 5), 'x').c_str());
  } else {
    answer = jsc_value_new_null(js);
  }
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

WebKitWebView* open_floor_view() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "floor", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::floor", G_CALLBACK(floor_handler),
                   nullptr);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, "<!doctype html><title>floor</title><p>floor</p>",
                            "http://localhost/");
  return view;
}

// Times `call` (a JS expression of a promise, with `text` in scope) in the
// page: the mean in ms over `runs` calls after a few unmeasured ones.
double mean_ms(WebKitWebView* view, const std::string& setup, const std::string& call, int runs) {
  std::string out = quenfold::testing::run_js(view,
                                              fmt::format(R"(
    {}
    for (let i = 0; i < 5; i++) await {};
    const t = performance.now();
    for (let i = 0; i < {}; i++) await {};
    return (performance.now() - t) / {};
  )",
                                                          setup, call, runs, call, runs),
                                              std::chrono::minutes(5));
  try {
    return std::stod(out);
  } catch (const std::exception&) {
    fmt::print("measurement failed: {}\n", out);
    return 0;
  }
}

struct Way {
  WebKitWebView* view;
  std::string setup;
  std::string call;
};

// Ours and the floor in turns, five rounds, so a machine busy with other work
// weighs on both alike; the medians of the rounds make the row.
void print_row(const std::string& what, const Way& ours, const Way& floor, int runs) {
  std::vector<double> a, b;
  for (int round = 0; round < 5; ++round) {
    a.push_back(mean_ms(ours.view, ours.setup, ours.call, std::max(runs / 5, 1)));
    b.push_back(mean_ms(floor.view, floor.setup, floor.call, std::max(runs / 5, 1)));
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  fmt::print("{:<44} {:>9.3f} ms / {:>9.3f} ms   ratio {:>5.2f}x\n", what, a[2], b[2],
             b[2] > 0 ? a[2] / b[2] : 0);
}

// The floor of a channel: the same messages, `batch_bytes` to a batch, each
// batch one call to the bare page, up to two in the page at once.
double floor_channel_mb_per_s(WebKitWebView* view, size_t batch_bytes) {
  const std::string item = "[1,\"" + base64_message() + "\"]";
  const size_t per_batch = std::max<size_t>(batch_bytes / item.size(), 1);
  std::string batch = "[";
  for (size_t i = 0; i < per_batch; ++i) batch += (i ? "," : "") + item;
  batch += "]";
  quenfold::testing::run_js(view, "window.got = 0; return 0;");
  auto start = std::chrono::steady_clock::now();
  size_t sent = 0;
  int in_page = 0;
  while (sent < kMessages) {
    quenfold::testing::spin_until([&] { return in_page < 2; }, std::chrono::minutes(1));
    ++in_page;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert_value(&dict, "batch", g_variant_new_string(batch.c_str()));
    GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&dict));
    webkit_web_view_call_async_javascript_function(
        view,
        "for (const [id, m] of JSON.parse(batch)) window.got += m.length * 3 / 4; return null;", -1,
        arguments, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, nullptr);
          if (value) g_object_unref(value);
          --*static_cast<int*>(data);
        },
        &in_page);
    g_variant_unref(arguments);
    sent += per_batch;
  }
  quenfold::testing::spin_until([&] { return in_page == 0; }, std::chrono::minutes(1));
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return sent * (kMessageBytes / 4 * 3) / took.count() / 1e6;
}

double channel_mb_per_s(WebKitWebView* view) {
  std::string out = quenfold::testing::run_js(view,
                                              fmt::format(R"(
    const count = {};
    let got = 0, bytes = 0;
    const channel = new __quenfold.Channel((m) => {{ got++; bytes += m.length * 3 / 4; }});
    const start = performance.now();
    await __quenfold.invoke('bench_stream', {{count, channel}});
    while (got < count) await new Promise((r) => setTimeout(r, 1));
    return bytes / ((performance.now() - start) / 1000) / 1e6;
  )",
                                                          kMessages),
                                              std::chrono::minutes(5));
  try {
    return std::stod(out);
  } catch (const std::exception&) {
    fmt::print("measurement failed: {}\n", out);
    return 0;
  }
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
  WebKitWebView* floor = open_floor_view();
  if (!quenfold::testing::wait_for_js(
          view, "window.__quenfold && document.querySelector('[data-screen]')") ||
      !quenfold::testing::wait_for_js(floor, "window.webkit.messageHandlers.floor"))
    return 1;

  fmt::print(
      "bridge calls from the page, mean per call, ours / floor (WebKitGTK's handler with "
      "reply)\n");
  print_row("small call of the app's own pty_close",
            {view, "const args = {id: 0};", "__quenfold.invoke('pty_close', args)"},
            {floor, "const text = 'x';", "window.webkit.messageHandlers.floor.postMessage(text)"},
            2000);
  struct Size {
    const char* name;
    size_t bytes;
    int runs;
  };
  for (const Size& size :
       {Size{"small", 16, 2000}, Size{"64 KiB", 64 << 10, 200}, Size{"1 MiB", 1 << 20, 30}}) {
    const std::string text = fmt::format("const text = 'echo' + 'x'.repeat({});", size.bytes - 4);
    const std::string plain = fmt::format("const text = 'x'.repeat({});", size.bytes);
    const std::string post = "window.webkit.messageHandlers.floor.postMessage";
    print_row(fmt::format("{} echo", size.name),
              {view, text, "__quenfold.invoke('bench_echo', {text})"},
              {floor, text, post + "(text)"}, size.runs);
    print_row(fmt::format("{} to the core, null back", size.name),
              {view, text, "__quenfold.invoke('bench_take', {text})"},
              {floor, plain, post + "(text)"}, size.runs);
    print_row(fmt::format("{} from the core", size.name),
              {view, fmt::format("const size = {};", size.bytes),
               "__quenfold.invoke('bench_give', {size})"},
              {floor, fmt::format("const ask = 'give:{}';", size.bytes), post + "(ask)"},
              size.runs);
  }

  // In turns as above; the floor at the bridge's own batch size and at a few
  // others, to show what the size of a batch costs.
  constexpr size_t kBatchSizes[] = {4u << 20, 1u << 20, 256u << 10, 128u << 10};
  std::vector<double> ours;
  std::vector<std::vector<double>> floors(std::size(kBatchSizes));
  for (int round = 0; round < 5; ++round) {
    ours.push_back(channel_mb_per_s(view));
    for (size_t i = 0; i < std::size(kBatchSizes); ++i)
      floors[i].push_back(floor_channel_mb_per_s(floor, kBatchSizes[i]));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  fmt::print("channel, {} messages of {} KiB base64, ours / floor (batches to a bare page):\n",
             kMessages, kMessageBytes >> 10);
  for (size_t i = 0; i < std::size(kBatchSizes); ++i) {
    double bound = median(floors[i]);
    fmt::print("  {:.1f} MB/s / {:.1f} MB/s ({} KiB batches)   ratio {:.2f}x\n", median(ours),
               bound, kBatchSizes[i] >> 10, median(ours) / std::max(bound, 1e-9));
  }
  return 0;
}
