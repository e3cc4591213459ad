/*
 * Runs the bridge against a real web view and checks both directions: calls from the page and
 * their answers, and channel messages and events on the way back. probe_commands stands before the
 * program's command table, so a test can choose the thread, number and content of what is sent.
 * The fixture's hooks attach the bridge to the view and tell it when a page starts to load. Page
 * scripts judge what arrived and return it as JSON, while native counters record when messages
 * were reported as seen. The last tests try calls from pages and frames that must be refused.
 */
#include "src/shell/bridge.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "context/context.h"
#include "src/main/command_table.h"
#include "src/platform/process.h"
#include "src/shell/application.h"
#include "src/shell/plugin_event.h"
#include "src/shell/runtime.h"
#include "support/gtk_test.h"
#include "support/temp_dir.h"

namespace quenfold::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quenfold::testing::run_js;
using quenfold::testing::spin_for;
using quenfold::testing::wait_for_js;

// These are globals because probe_commands is a plain function without access to the fixture. They
// outlive a single test, so a test has to reset them or compare with an earlier value.
std::atomic<int> immediate_runs{0};
std::atomic<int> seen_messages{0};
// The page's time on each message of probe_seen_timed, in milliseconds; -1
// for none.
std::mutex page_times_mutex;
std::vector<double> page_times;

// Commands of this test only: they show where and how the bridge runs them.
bool probe_commands(Call call) {
  if (call.name == "probe_immediate") {
    ++immediate_runs;
    call.resolver.resolve({{"mainThread", on_main_thread()}, {"args", *call.args}});
    return true;
  }
  if (call.name == "probe_task") {
    // The task takes its own copy of the resolver, as `call` is gone once this function returns.
    // It runs on a thread of the runtime, so it must report false for the main thread.
    asio::post(Runtime::get().io(), [resolver = call.resolver] {
      resolver.resolve({{"mainThread", on_main_thread()}});
    });
    return true;
  }
  if (call.name == "probe_echo") {
    // Answers its `text` and sends it back on its channel.
    Channel channel = call.open_channel((*call.args)["channel"]["__channel__"]);
    channel.send((*call.args)["text"]);
    call.resolver.resolve((*call.args)["text"]);
    return true;
  }
  if (call.name == "probe_fail") {
    call.resolver.reject("That failed.");
    return true;
  }
  if (call.name == "probe_seen") {
    // Counts in `seen_messages` what the page has finished with.
    int count = (*call.args)["count"];
    Channel channel = call.open_channel((*call.args)["channel"]["__channel__"]);
    // The callback is counted when the page is done with the message, not when it is sent.
    for (int i = 0; i < count; ++i) channel.send(json{{"i", i}}, [] { ++seen_messages; });
    call.resolver.resolve(count);
    return true;
  }
  if (call.name == "probe_seen_timed") {
    int count = (*call.args)["count"];
    Channel channel = call.open_channel((*call.args)["channel"]["__channel__"]);
    for (int i = 0; i < count; ++i) {
      channel.send(json{{"i", i}}, [](PageTime took) {
        std::lock_guard lock(page_times_mutex);
        page_times.push_back(took ? std::chrono::duration<double, std::milli>(*took).count() : -1);
      });
    }
    call.resolver.resolve(count);
    return true;
  }
  if (call.name == "probe_stream") {
    int count = (*call.args)["count"];
    Channel channel = call.open_channel((*call.args)["channel"]["__channel__"]);
    // The thread is detached and outlives this call, so it holds copies of the channel and
    // resolver. It answers after the last send, so the answer tells how many were sent, not how
    // many have arrived.
    std::thread([count, channel, resolver = call.resolver] {
      for (int i = 0; i < count; ++i) channel.send(json{{"i", i}});
      resolver.resolve(count);
    }).detach();
    return true;
  }
  // Every other name goes to the program's own command table.
  return app::invoke_handler(std::move(call));
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quenfold::testing::ensure_gtk();
    auto context = context::generate_context(std::make_unique<const context::AssetStore>());
    ASSERT_TRUE(context.has_value());
    app = std::make_unique<Application>(std::move(*context));
    bridge = std::make_unique<Bridge>(&probe_commands);
    events().install(*bridge);
    // The hooks must be in place before open_main_window, or the creation of the view and the
    // start of its first page would pass unnoticed.
    app->add_view_created_hook(
        [this](const std::string& label, WebKitWebView* v) { bridge->attach(v, label); });
    app->add_page_load_hook([this](const std::string& label, WebKitLoadEvent e) {
      // A start is reported for each load of the view, a reload included, which is how the bridge
      // learns that the page before is gone.
      if (e == WEBKIT_LOAD_STARTED) bridge->page_started(label);
    });
    view = app->open_main_window();
    ASSERT_TRUE(wait_for_js(view, "window.__quenfold && document.querySelector('[data-screen]')"));
  }
  std::unique_ptr<Application> app;
  std::unique_ptr<Bridge> bridge;
  WebKitWebView* view = nullptr;
};

TEST_F(BridgeTest, InvokeResolvesRejectsAndRunsWhereItShould) {
  EXPECT_EQ(run_js(view, "return await __quenfold.invoke('probe_immediate', {a: [1, 'x']})"),
            R"({"args":{"a":[1,"x"]},"mainThread":true})");
  EXPECT_EQ(run_js(view, "return await __quenfold.invoke('probe_task', {})"),
            R"({"mainThread":false})");
  // The rejection must reach the page as a plain string, not as an Error object.
  EXPECT_EQ(run_js(view,
                   "try { await __quenfold.invoke('probe_fail', {}) } catch (e) {"
                   " return [typeof e, e] }"),
            R"(["string","That failed."])");
  // probe_commands doesn't know this name or the next one, so both refusals come from the
  // program's own table: one for an unknown command, one for a plugin command that isn't allowed.
  EXPECT_EQ(run_js(view, "try { await __quenfold.invoke('nope', {}) } catch (e) { return e }"),
            R"("Command nope not found")");
  EXPECT_EQ(run_js(view,
                   "try { await __quenfold.invoke('plugin:fs|read_file', {}) }"
                   " catch (e) { return e }"),
            R"("Command plugin:fs|read_file not allowed by ACL")");
}

TEST_F(BridgeTest, TenThousandChannelMessagesArriveInOrder) {
  // The answer may overtake the last messages, so the script polls for up to 15 seconds. The
  // pauses give the channel's handler time to run. Message i must then stand at place i, which
  // rules out lost, doubled and swapped ones.
  std::string result = run_js(view, R"(
    const seen = [];
    const channel = new __quenfold.Channel((m) => seen.push(m.i));
    const sent = await __quenfold.invoke('probe_stream', {count: 10000, channel});
    const start = Date.now();
    while (seen.length < sent && Date.now() - start < 15000)
      await new Promise((r) => setTimeout(r, 10));
    return seen.length === 10000 && seen.every((v, i) => v === i);
  )");
  EXPECT_EQ(result, "true");
}

TEST_F(BridgeTest, AMessageIsSeenOnceThePromiseItsHandlerReturnedSettles) {
  // Sent from the main thread: the first kFlushesInPage go alone, as that
  // many flushes fit in the page; the last two wait for one of them to be
  // taken and go together. Every handler holds a promise but the one of the
  // last but one.
  const int count = kFlushesInPage + 2;
  seen_messages = 0;
  // `held` gets one function per message in order, apart from message count - 2, whose handler
  // returns nothing. held[1] rejects its promise and the others resolve theirs. Doubled braces are
  // fmt's way to write one brace.
  EXPECT_EQ(run_js(view, fmt::format(R"(
    window.held = [];
    window.got = [];
    const channel = new __quenfold.Channel((m) => {{
      got.push(m.i);
      if (m.i !== {0} - 2) return new Promise((resolve, reject) => held.push(m.i === 1 ? reject : resolve));
    }});
    return await __quenfold.invoke('probe_seen', {{count: {0}, channel}});
  )",
                                     count)),
            std::to_string(count));
  ASSERT_TRUE(
      wait_for_js(view, fmt::format("got.length === {0} && held.length === {0} - 1", count)));
  // The pause gives a report that comes too early time to show up; without it the check for 0
  // could pass just because nothing had arrived yet.
  spin_for(100ms);
  EXPECT_EQ(seen_messages.load(), 0);
  run_js(view, "held[0](); return 0");
  EXPECT_TRUE(quenfold::testing::spin_until([] { return seen_messages == 1; }));
  spin_for(100ms);
  EXPECT_EQ(seen_messages.load(), 1) << "the last batch waits for its last promise";
  run_js(view, "held[held.length - 1](); return 0");
  // The last promise releases both messages of the last batch, so the count goes from 1 to 3.
  EXPECT_TRUE(quenfold::testing::spin_until([] { return seen_messages == 3; }));
  // A handler whose promise fails is done with its message as well.
  run_js(view, "held[1](new Error('write failed')); return 0");
  EXPECT_TRUE(quenfold::testing::spin_until([] { return seen_messages == 4; }));

  // A handler that returns nothing is done at once.
  seen_messages = 0;
  run_js(view, R"(
    const channel = new __quenfold.Channel(() => {});
    return await __quenfold.invoke('probe_seen', {count: 5, channel});
  )");
  EXPECT_TRUE(quenfold::testing::spin_until([] { return seen_messages == 5; }));
}

// A promise that settles with a number of milliseconds gives the producer
// the page's time on its message; anything else, or a time past a minute, is
// none.
TEST_F(BridgeTest, APromiseSettlingWithANumberGivesThePagesTime) {
  page_times.clear();
  run_js(view, R"(
    const answers = [12.5, 0, 'soon', -3, 90000, undefined];
    const channel = new __quenfold.Channel((m) => Promise.resolve(answers[m.i]));
    return await __quenfold.invoke('probe_seen_timed', {count: 6, channel});
  )");
  // Every message adds an entry, also one without a time, so six entries mean that all have been
  // reported.
  ASSERT_TRUE(quenfold::testing::spin_until([] {
    std::lock_guard lock(page_times_mutex);
    return page_times.size() == 6;
  }));
  std::lock_guard lock(page_times_mutex);
  // 12.5 and 0 are valid times. The text, the negative number, 90000, which is past the 60000 of a
  // minute, and undefined each give -1.
  EXPECT_EQ(page_times, (std::vector<double>{12.5, 0, -1, -1, -1, -1}));
}

// Long strings travel beside the call's JSON; they come back unchanged, in
// the answer and on a channel, whatever they hold: every UTF-16 unit but lone
// surrogates, and 1 MiB of random bytes as the page carries bytes, base64.
TEST_F(BridgeTest, AMebibyteOfTextAndOfBytesRoundTripsUnchanged) {
  // Steps of 7919 modulo 65535 visit each value from 0 to 65534 before one repeats, about 16 times
  // over for 1 MiB. The surrogate range is replaced, and one proper pair is added at the end with
  // text that looks like JSON. getRandomValues gives at most 65536 bytes a call, so the bytes are
  // 16 copies of one block, each XORed with its number, 0 to 15, so that they differ. Each string
  // yields two results, and the decoded bytes give the fifth.
  EXPECT_EQ(run_js(view, R"(
    let text = '';
    for (let i = 0; text.length < 1 << 20; i = (i + 7919) % 0xffff)
      text += String.fromCharCode(i >= 0xd800 && i <= 0xdfff ? 0x20ac : i);
    text += '\ud83d\ude00"\\{"__text__":0}';
    const raw = crypto.getRandomValues(new Uint8Array(1 << 16));
    const bytes = new Uint8Array(1 << 20);
    for (let i = 0; i < bytes.length; i += raw.length) bytes.set(raw.map((b) => b ^ (i >> 16)), i);
    const base64 = btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(''));
    const results = [];
    for (const sent of [text, base64]) {
      let heard;
      const got = new Promise((resolve) => (heard = resolve));
      const channel = new __quenfold.Channel(heard);
      const answer = await __quenfold.invoke('probe_echo', {text: sent, channel, short: 'x'});
      results.push(answer === sent, (await got) === sent);
    }
    const back = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    results.push(back.every((b, i) => b === bytes[i]));
    return results;
  )"),
            "[true,true,true,true,true]");
}

// A lone message is not held back for company: one sent from another thread
// just before the call's answer reaches an idle page before that answer.
TEST_F(BridgeTest, ALoneMessageReachesAnIdlePageInTheTurnItWasSent) {
  // Twenty rounds must give message, answer, message, answer and so on, so even places hold
  // 'message' and odd ones 'answer'. A message held back until after its answer would swap a pair.
  EXPECT_EQ(run_js(view, R"(
    const order = [];
    const channel = new __quenfold.Channel(() => order.push('message'));
    for (let i = 0; i < 20; i++) {
      await __quenfold.invoke('probe_stream', {count: 1, channel});
      order.push('answer');
    }
    return order.every((what, i) => what === (i % 2 ? 'answer' : 'message'));
  )"),
            "true");
}

// A terminal's output through the bridge: characters and escapes split
// across reads, and more than one flush holds, arrive whole and in order.
TEST_F(BridgeTest, TerminalOutputArrivesWholeAndInOrderAcrossFlushes) {
  quenfold::testing::TempDir dir;
  std::string bulk;
  // Six million bytes are more than one flush holds, which the script confirms by counting
  // flushes.
  for (uint64_t i = 0; bulk.size() < 6'000'000; ++i)
    bulk += fmt::format("line {} {}\n", i, i * 7919);
  // The stream is a temporary and closes at the end of this statement, so the data is on disk
  // before `cat` reads it.
  std::ofstream(dir / "bulk.txt") << bulk;
  // The euro sign is the three bytes 342 202 254 in octal. The program prints it in two pieces
  // with a pause between, split after the second byte at the start and after the first at the end.
  const std::string expected = "\u20ac\x1b[31m" + bulk + "\u20ac";
  // The terminal raw; the part to compare between STX and ETX.
  const std::string program = fmt::format(
      "stty raw -echo; printf '\\002\\342\\202'; sleep 0.2; printf '\\254\\033['; sleep 0.2; "
      "printf '31m'; cat '{}'; printf '\\342'; sleep 0.2; printf '\\202\\254\\003'; exit",
      (dir / "bulk.txt").string());
  // Dumping the program as JSON turns it into a quoted JavaScript string. Its echo shows "\002" as
  // four characters, not as the byte 2, so the echo stays out of `parts`. Raw mode keeps the
  // terminal from turning "\n" into "\r\n", which would change the sum. The fatal decoder throws
  // on a character that was torn apart.
  std::string result = run_js(view,
                              fmt::format(R"(
    const parts = [];
    // Messages of one flush are handled in one go, with no microtask between.
    let inside = false, flushes = 0, between = true, ended;
    const done = new Promise((resolve) => (ended = resolve));
    const onOutput = new __quenfold.Channel((m) => {{
      if (m === '__EXIT__') return ended();
      if (between) {{
        flushes++;
        between = false;
        queueMicrotask(() => (between = true));
      }}
      const bytes = Uint8Array.from(atob(m), (c) => c.charCodeAt(0));
      for (const b of bytes) {{
        if (b === 2) inside = true;
        else if (b === 3) inside = false;
        else if (inside) parts.push(b);
      }}
    }});
    await __quenfold.invoke('pty_open', {{cols: 80, rows: 24, run: {}, onOutput}});
    await done;
    const text = new TextDecoder('utf-8', {{fatal: true}}).decode(new Uint8Array(parts));
    const sum = new Uint8Array(await crypto.subtle.digest('SHA-256', new Uint8Array(parts)));
    return [flushes > 1, [...sum].map((b) => b.toString(16).padStart(2, '0')).join(''),
            text.slice(0, 6), text.slice(-1)];
  )",
                                          json(program).dump()),
                              60s);
  // Both sides hash their bytes and compare only the sums, so the six megabytes needn't travel
  // back in the answer.
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(expected.data()),
                    static_cast<gssize>(expected.size()));
  EXPECT_EQ(result,
            json::array({true, g_checksum_get_string(sum), "\u20ac\x1b[31m", "\u20ac"}).dump());
  // The string from g_checksum_get_string belongs to the checksum, so it may be freed only after
  // the comparison.
  g_checksum_free(sum);
}

TEST_F(BridgeTest, WhatAGonePageHeldCountsAsSeen) {
  seen_messages = 0;
  // These promises never settle, so only the loss of the page can make the four messages count as
  // seen.
  run_js(view, R"(
    window.got = 0;
    const channel = new __quenfold.Channel(() => { got++; return new Promise(() => {}); });
    return await __quenfold.invoke('probe_seen', {count: 4, channel});
  )");
  ASSERT_TRUE(wait_for_js(view, "got === 4"));
  EXPECT_EQ(seen_messages.load(), 0);
  webkit_web_view_reload(view);
  // All four callbacks must run although the page never finished, so that a producer waiting for
  // them isn't left waiting.
  EXPECT_TRUE(quenfold::testing::spin_until([] { return seen_messages == 4; }));
}

TEST_F(BridgeTest, EventsReachListenersUntilTheyUnlisten) {
  std::string result = run_js(view, R"(
    const got = [], later = [];
    const until = async (done) => {
      for (let i = 0; i < 1500 && !done(); i++) await new Promise((r) => setTimeout(r, 10));
    };
    const unlisten = await __quenfold.listen('app-reopen', (e) => got.push(e.payload));
    await __quenfold.emit('app-reopen', {n: 1});
    await until(() => got.length > 0);
    await unlisten();
    // Once a listener that stays has heard the next event, the gone one
    // would have heard it too.
    await __quenfold.listen('app-reopen', (e) => later.push(e.payload));
    await __quenfold.emit('app-reopen', {n: 2});
    await until(() => later.length > 0);
    return [got, later];
  )");
  EXPECT_EQ(result, R"([[{"n":1}],[{"n":2}]])");
  run_js(view,
         "window.__got = []; await __quenfold.listen('deep-link://new-url',"
         " (e) => __got.push(e.payload)); return 0");
  // This event comes from the native side, not from the page's own emit. The payload is an array,
  // which is why the check reads its first element.
  events().emit("deep-link://new-url", json::array({"shop.1.desktop://callback?code=x"}));
  EXPECT_TRUE(wait_for_js(view, "__got.length === 1 && __got[0][0].startsWith('shop.1')"));
}

TEST_F(BridgeTest, APageNotOnTheAppSchemeCannotCall) {
  // The counter runs on across tests and isn't reset here, so the later check compares it with
  // this value.
  int before = immediate_runs;
  // The given address becomes the page's origin without a request being made, so the test needs no
  // network.
  webkit_web_view_load_html(view, "<p>remote</p>", "https://example.invalid/");
  ASSERT_TRUE(wait_for_js(view, "location.href.startsWith('https://example.invalid')"));
  EXPECT_EQ(run_js(view, "return typeof window.__quenfold"), R"("undefined")");
  // The page has no __quenfold object, so the script posts to the message handler directly, which
  // is still there.
  std::string answer = run_js(view, R"(
    const reply = await window.webkit.messageHandlers.ipc.postMessage(
        JSON.stringify({cmd: 'probe_immediate', args: {}}));
    return JSON.parse(reply);
  )");
  EXPECT_EQ(answer, R"({"error":"This page may not call the app.","ok":false})");
  // The refusal alone isn't enough: the unchanged count shows that the command was not run either.
  EXPECT_EQ(immediate_runs.load(), before);
}

// A page on 127.0.0.1 that tries the bridge from inside a frame.
constexpr const char* kFrameServer = R"(
import http.server, sys
page = open(sys.argv[1], 'rb').read()
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        self.send_response(200)
        self.send_header('Content-Type', 'text/html')
        self.send_header('Content-Length', str(len(page)))
        self.end_headers()
        self.wfile.write(page)
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

TEST_F(BridgeTest, NoFrameButTheTopOneCanCall) {
  quenfold::testing::TempDir dir;
  const std::string marker = (dir / "ran").string();
  // Each frame asks for a terminal that would leave the marker, without the
  // secret and with a guessed one, and tells the top frame what it got.
  const std::string attempt =
      "<script>(async () => { const ipc = window.webkit.messageHandlers.ipc; const got = [];"
      " const args = {cols: 80, rows: 24, run: 'touch " +
      marker +
      "', onOutput: {__channel__: 1}};"
      " for (const text of [JSON.stringify({cmd: 'pty_open', args}),"
      "   JSON.stringify({secret: 'guess', cmd: 'pty_open', args})]) {"
      "   try { got.push(JSON.parse(await ipc.postMessage(text)).error); }"
      "   catch (e) { got.push('threw'); } }"
      " parent.postMessage({frame: document.title, got}, '*'); })();</script>";
  // Each frame reports under its document title, so the titles http, data and srcdoc become the
  // keys of the result.
  std::ofstream(dir / "frame.html") << "<title>http</title>" << attempt;
  platform::SpawnOptions options;
  options.program = "/usr/bin/python3";
  options.args = {"-c", kFrameServer, (dir / "frame.html").string()};
  auto server = platform::spawn(options);
  ASSERT_TRUE(server.has_value());
  std::promise<std::string> port_line;
  auto port = port_line.get_future();
  // The server takes port 0, which lets the system choose one, and prints it as its first line.
  // The callback uses port_line by reference, so the promise must live until the reader is joined.
  // `first` is needed because a promise can be set only once.
  auto reader = platform::read_lines(server->take_stdout(),
                                     [&port_line, first = true](std::string_view line) mutable {
                                       if (first) port_line.set_value(std::string(line));
                                       first = false;
                                     });
  ASSERT_EQ(port.wait_for(10s), std::future_status::ready);

  // The markup holds characters with a meaning in a URL, so it is percent-escaped for the data
  // frame.
  g_autofree char* data_frame =
      g_uri_escape_string(("<title>data</title>" + attempt).c_str(), nullptr, FALSE);
  std::string srcdoc = "<title>srcdoc</title>" + attempt;
  std::string escaped;
  // The srcdoc text sits in a double-quoted attribute, so its own double quotes become entities,
  // or the attribute would end early.
  for (char c : srcdoc) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
  const std::string page =
      "<script>window.__frames = []; addEventListener('message', (e) => __frames.push(e.data));"
      "</script>"
      "<iframe src=\"http://127.0.0.1:" +
      port.get() +
      "/\"></iframe>"
      "<iframe src=\"data:text/html," +
      std::string(data_frame) +
      "\"></iframe>"
      "<iframe sandbox=\"allow-scripts\" srcdoc=\"" +
      escaped + "\"></iframe>";
  // The top page is loaded under the app's own scheme. It may call the app, so the refusals below
  // come from being in a frame.
  webkit_web_view_load_html(view, page.c_str(), "quenfold://localhost/frames");
  ASSERT_TRUE(wait_for_js(view, "window.__frames && __frames.length === 3"));
  // Each frame makes two attempts, and both must be refused with the same text. An attempt that
  // threw would report 'threw' and fail the comparison.
  const json refused = {"This page may not call the app.", "This page may not call the app."};
  EXPECT_EQ(
      json::parse(run_js(view, "return Object.fromEntries(__frames.map((f) => [f.frame, f.got]))")),
      (json{{"data", refused}, {"http", refused}, {"srcdoc", refused}}));
  // The top frame still calls the app.
  EXPECT_EQ(run_js(view, "return (await __quenfold.invoke('probe_immediate', {})).mainThread"),
            "true");
  // If a terminal had been opened after all, its shell would need a moment to create the marker,
  // so the test waits before it looks.
  spin_for(500ms);
  EXPECT_FALSE(std::filesystem::exists(marker));
  (void)server->kill_tree();
  (void)server->wait();
  // The reader can end only once the server's output closes, so the join comes after the server
  // has been killed.
  reader.join();
}

}  // namespace
}  // namespace quenfold::shell
