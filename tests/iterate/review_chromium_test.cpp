// The review commands against Debian's real Chromium, through the headless
// test wrapper, on pages served by a local HTTP server.

#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "src/browser/leftovers.h"
#include "src/browser/profile.h"
#include "src/iterate/review_start.h"
#include "src/platform/process.h"
#include "src/shell/runtime.h"
#include "tests/support/command_call.h"
#include "tests/support/recording_channel.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_home.h"

namespace quenfold::iterate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::call_command;
using testing::RecordingSink;
using testing::TempDir;
using testing::write_file;

const fs::path kChromium = fs::path(QUENFOLD_SOURCE_DIR) / "testing" / "chromium-headless";

// Runs the task on the shell's io context and blocks until it is done; `get()` also rethrows what
// the task threw. Call it from the test thread: blocking a thread that runs the io context could
// hold up the very work being waited for.
template <class T>
T run_task(asio::awaitable<T> task) {
  return asio::co_spawn(shell::Runtime::get().io(), std::move(task), asio::use_future).get();
}

// A one-line overlay: says it is ready through the binding, leaves a mark in
// its own world.
const char* kOverlay =
    "if (window.top === window) { window.__overlayMark = 42; const send = () => "
    "__quenfoldStudio(JSON.stringify({kind: 'ready', url: location.href})); "
    "if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', "
    "send); else send(); }";

// A port nothing listens on: bound, then closed again.
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in `address` is still 0, so the system picks a free one; `getsockname` then reads
  // back which.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// python's http.server on 127.0.0.1 over a temporary folder.
class PageServer {
 public:
  // The server binds port 0 and prints the port it got as its first line. Reading up to that
  // newline also waits until the socket is bound, so addresses built afterwards reach a live
  // server. The pages can be written later because they are read from the folder on request.
  PageServer() {
    platform::SpawnOptions options;
    options.program = "/usr/bin/python3";
    options.args = {"-u", "-c",
                    "import http.server, os, sys, time\n"
                    "os.chdir(sys.argv[1])\n"
                    "class Quiet(http.server.SimpleHTTPRequestHandler):\n"
                    "    def log_message(self, *args): pass\n"
                    "    def do_GET(self):\n"
                    // held.html: noted as asked for, answered once released.
                    "        if self.path == '/held.html':\n"
                    "            open('asked', 'w').close()\n"
                    "            for _ in range(1200):\n"
                    "                if os.path.exists('release'): break\n"
                    "                time.sleep(0.05)\n"
                    "        super().do_GET()\n"
                    "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Quiet)\n"
                    "print(s.server_address[1], flush=True)\n"
                    "s.serve_forever()\n",
                    dir_.path().string()};
    options.stderr_mode = platform::Stdio::kNull;
    auto child = platform::spawn(options);
    if (!child) throw std::runtime_error("no python");
    child_ = std::move(*child);
    auto out = child_->take_stdout();
    std::string line;
    char c = 0;
    while (read(out.get(), &c, 1) == 1 && c != '\n') line += c;
    // If python ends before printing, the line is empty and `stoi` throws, which stops the suite
    // here rather than with a wrong port.
    port_ = std::stoi(line);
    const int refused = closed_port();
    // Each part of this page feeds a check in ForwardsTheReviewPagesChosenEvents: a warning to
    // drop and an error to keep, a shop 404 whose query and fragment must go, another host's 404
    // to ignore, a refused shop image, and an inner frame whose navigation must not be forwarded.
    write_file(dir_ / "index.html",
               "<!doctype html><title>Review</title><h1>Hello</h1>"
               "<script>console.warn('a warning'); console.error('an error');</script>"
               // Frames, as a cross-site image's 404 page is blocked before its
               // response is reported.
               "<iframe src='http://shop.quenfold.localhost:" +
                   std::to_string(port_) +
                   "/missing.html?v=1#top'></iframe>"
                   "<iframe src='http://other.localhost:" +
                   std::to_string(port_) +
                   "/missing-too.html'></iframe>"
                   "<img src='http://shop.quenfold.localhost:" +
                   std::to_string(refused) +
                   "/gone.png?q=1'>"
                   "<iframe src='/frame.html'></iframe>");
    write_file(dir_ / "frame.html", "<!doctype html><p>inner</p>");
    write_file(dir_ / "second.html", "<!doctype html><title>Second</title><p>two</p>");
    // The missing viewport tag matters: it is what makes mobile emulation visible as a layout
    // width in ViewportWidths.
    write_file(dir_ / "wide.html", "<!doctype html><p>no viewport tag</p>");
    write_file(dir_ / "held.html", "<!doctype html><p>held</p>");
  }
  // `kill_tree` ends the server, which would otherwise serve forever, and `wait` then collects it
  // so that no zombie process stays.
  ~PageServer() {
    if (child_) {
      (void)child_->kill_tree();
      (void)child_->wait();
    }
  }
  std::string url(const std::string& page) const {
    return "http://localhost:" + std::to_string(port_) + "/" + page;
  }
  int port() const { return port_; }
  // Whether a browser has asked for held.html, within a minute.
  bool wait_held_asked() const {
    for (int i = 0; i < 6000 && !fs::exists(dir_ / "asked"); ++i) std::this_thread::sleep_for(10ms);
    return fs::exists(dir_ / "asked");
  }
  // The file's existence is the signal, polled by the server every 50 ms. It is not removed, so
  // later requests for held.html are answered at once.
  void release_held() const { write_file(dir_ / "release", ""); }

 private:
  // Declared before `child_` and therefore destroyed after it, so the folder outlives the process
  // handle that serves from it.
  TempDir dir_;
  std::optional<platform::Child> child_;
  int port_ = 0;
};

// The tests share one page server, while gtest builds a new fixture, and so a new sink, for each
// test. The review itself lives in process-wide state that `call_command` and `current_session`
// reach, so it has to be ended between tests.
class ReviewChromium : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new PageServer(); }
  static void TearDownTestSuite() { delete server_; }
  // Runs even when an ASSERT ended the test early, so a browser left open does not reach the next
  // test.
  void TearDown() override { iterate_shutdown(); }

  // Starts a review of `page` on `site` with its events on channel `channel`.
  Outcome start(const std::string& site, const std::string& page, uint64_t channel) {
    return run_task(iterate_start(kChromium, site, server_->url(page), kOverlay,
                                  shell::Channel(channel, sink_)));
  }
  std::vector<json> events(uint64_t channel) { return sink_->messages(channel); }
  // Each check goes through the channel's messages from the beginning, so an event that arrived
  // before the call is found too. The first match in order is returned, or nothing if the wait
  // ends without one.
  std::optional<json> wait_event(uint64_t channel, const std::function<bool(const json&)>& match) {
    std::optional<json> found;
    sink_->wait([&] {
      for (const auto& event : events(channel)) {
        if (match(event)) {
          found = event;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // The binding's payload is JSON inside a string. Parsing with exceptions off turns bad text into
  // a value that is not an object, which simply does not match. Comparing the address keeps a
  // ready message of an earlier page from counting.
  std::optional<json> wait_ready(uint64_t channel, const std::string& page) {
    return wait_event(channel, [&](const json& e) {
      if (e.value("method", "") != "Runtime.bindingCalled") return false;
      json payload = json::parse(e["params"].value("payload", ""), nullptr, false);
      return payload.is_object() && payload.value("kind", "") == "ready" &&
             payload.value("url", "") == server_->url(page);
    });
  }
  bool wait_closed(uint64_t channel) {
    return wait_event(channel,
                      [](const json& e) {
                        // Compares the whole object, so a closed event with extra fields would not
                        // match.
                        return e == json{{"method", "closed"}};
                      })
        .has_value();
  }
  // A null `context` evaluates in the page's own world; a number picks the world with that
  // execution context id. The answer's `text` is JSON, so a string result comes with its quotes.
  static testing::Answer eval(const std::string& expression, json context = nullptr) {
    return call_command("iterate_eval", {{"expression", expression}, {"context", context}});
  }

  static PageServer* server_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};
PageServer* ReviewChromium::server_ = nullptr;

// Looks once without blocking: `try_wait` gives an empty status while the process runs, and a
// failed look counts as not exited. A caller therefore learns whether the browser was already gone
// and collected at that moment.
bool has_exited(const ReviewSession& session) {
  return session->with_child([](platform::Child& child) {
    auto status = child.try_wait();
    return status && status->has_value();
  });
}

// Width and height from a PNG's header.
std::pair<uint32_t, uint32_t> png_size(const std::string& base64) {
  gsize size = 0;
  guchar* data = g_base64_decode(base64.c_str(), &size);
  // The length is passed because image data contains zero bytes, which would cut a plain C string
  // short.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  g_free(data);
  // 24 bytes cover the 8-byte signature, the first chunk's length and type (4 each), then width at
  // 16 and height at 20. Anything shorter or without the signature gives 0 by 0, which fails the
  // size checks.
  if (bytes.size() < 24 || bytes.substr(0, 8) != "\x89PNG\r\n\x1a\n") return {0, 0};
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    // PNG numbers are big-endian: the bytes 00 00 01 2C give 300. The cast to unsigned char keeps
    // bytes from 0x80 up from being sign-extended and spoiling the higher bits.
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

TEST_F(ReviewChromium, StartLeavesOnlyTheReviewPageWithTheOverlayInItsOwnWorld) {
  auto started = start("siteA", "index.html", 1);
  ASSERT_TRUE(started) << started.error();
  auto ready = wait_ready(1, "index.html");
  ASSERT_TRUE(ready) << json(events(1)).dump();

  auto session = current_session();
  ASSERT_TRUE(session);
  // Asks the browser for its targets rather than trusting the session, so a start page left open
  // next to the review would show as a second id.
  auto targets = run_task(
      browser::cdp_call(*session, std::string("Target.getTargets"), json::object(), false));
  ASSERT_TRUE(targets);
  EXPECT_EQ(page_target_ids((*targets)["targetInfos"]).size(), 1u) << targets->dump();

  // With no context given this runs in the page's world, where neither the binding nor the
  // overlay's mark may be seen. `typeof` is used because naming an undeclared variable directly
  // would throw.
  EXPECT_EQ(eval("typeof __quenfoldStudio").text, "\"undefined\"");
  EXPECT_EQ(eval("typeof window.__overlayMark").text, "\"undefined\"");
  // The ready event names the world that called the binding, which is how the test gets into the
  // overlay's world.
  json overlay_world = (*ready)["params"]["executionContextId"];
  EXPECT_EQ(eval("typeof __quenfoldStudio", overlay_world).text, "\"function\"");
  EXPECT_EQ(eval("window.__overlayMark", overlay_world).text, "42");
}

TEST_F(ReviewChromium, ForwardsTheReviewPagesChosenEvents) {
  ASSERT_TRUE(start("siteA", "index.html", 2));
  const std::string shop = "http://shop.quenfold.localhost:" + std::to_string(server_->port());
  // The two failures may come in either order, so they are told apart by status: the 404 has a
  // nonzero one, the refused image has 0.
  auto not_found = wait_event(2, [](const json& e) {
    return e.value("method", "") == "Network.failed" && e["params"]["status"] != 0;
  });
  ASSERT_TRUE(not_found) << json(events(2)).dump();
  EXPECT_EQ((*not_found)["params"],
            json({{"url", shop + "/missing.html"}, {"status", 404}, {"error", ""}}));
  auto refused = wait_event(2, [](const json& e) {
    return e.value("method", "") == "Network.failed" && e["params"]["status"] == 0;
  });
  ASSERT_TRUE(refused) << json(events(2)).dump();
  EXPECT_TRUE((*refused)["params"]["url"].get<std::string>().ends_with("/gone.png"));
  EXPECT_EQ((*refused)["params"]["error"], "net::ERR_CONNECTION_REFUSED");
  auto console = wait_event(
      2, [](const json& e) { return e.value("method", "") == "Runtime.consoleAPICalled"; });
  ASSERT_TRUE(console);
  // The page warns before it reports its error, so finding the error in the first forwarded
  // console event shows that the warning was held back.
  EXPECT_EQ((*console)["params"]["args"][0]["value"], "an error");
  ASSERT_TRUE(wait_ready(2, "index.html"));

  // Both failures, the console error and the ready message have arrived by now, so this pass over
  // the recorded events has something to check for each rule.
  int network_failed = 0;
  for (const auto& event : events(2)) {
    std::string method = event.value("method", "");
    EXPECT_FALSE(method.starts_with("Network.") && method != "Network.failed") << method;
    network_failed += method == "Network.failed";
    if (method == "Runtime.consoleAPICalled") {
      EXPECT_EQ(event["params"]["type"], "error");
    }
    if (method == "Page.frameNavigated") {
      EXPECT_FALSE(event["params"]["frame"].contains("parentId"));
      EXPECT_FALSE(event["params"]["frame"]["url"].get<std::string>().ends_with("frame.html"));
    }
  }
  EXPECT_EQ(network_failed, 2);  // other.localhost's 404 is not the shop's

  // The end of the browser ends the stream.
  iterate_shutdown();
  EXPECT_TRUE(wait_closed(2));
}

TEST_F(ReviewChromium, EvaluatesAndCaptures) {
  ASSERT_TRUE(start("siteA", "index.html", 3));
  ASSERT_TRUE(wait_ready(3, "index.html"));
  // `undefined` has no JSON form and comes back as null, and a promise is answered with what it
  // settles to. A rejection and a thrown error both give a failed answer.
  const std::pair<std::string, testing::Answer> cases[] = {
      {"undefined", {true, "null"}},
      {"({a: 1, b: [true, 'x']})", {true, R"({"a":1,"b":[true,"x"]})"}},
      {"Promise.resolve(7)", {true, "7"}},
      {"null.x", {false, "TypeError: Cannot read properties of null (reading 'x')"}},
      {"Promise.reject(new RangeError('too far'))", {false, "RangeError: too far"}},
  };
  for (const auto& [expression, want] : cases) {
    auto got = eval(expression);
    EXPECT_EQ(got.ok, want.ok) << expression << ": " << got.text;
    if (want.ok) {
      EXPECT_EQ(got.value(), json::parse(want.text)) << expression;
    } else {
      // Only the beginning is compared, since V8 can add stack lines after the message.
      EXPECT_TRUE(got.text.starts_with(want.text)) << expression << ": " << got.text;
    }
  }
  // No world has this context id, so the command must fail with some text; the wording is the
  // browser's and is not pinned.
  auto bad_context = eval("1", 987654);
  EXPECT_FALSE(bad_context.ok);
  EXPECT_FALSE(bad_context.text.empty());

  // Here the clip is an array in the order x, y, width, height; further down it is an object with
  // those names, and both forms are understood. The image must come out at exactly 300 by 200
  // pixels.
  auto shot = call_command("iterate_screenshot", {{"clip", {10, 20, 300, 200}}});
  ASSERT_TRUE(shot.ok) << shot.text;
  EXPECT_EQ(png_size(shot.value().get<std::string>()), std::make_pair(300u, 200u));
  auto whole = call_command("iterate_screenshot", json::object());
  ASSERT_TRUE(whole.ok) << whole.text;
  EXPECT_GT(png_size(whole.value().get<std::string>()).first, 0u);
  // A width of 0.5 is positive but less than one pixel, and it is refused just like a negative
  // height.
  for (json clip : {json{{"x", 0}, {"y", 0}, {"width", 0.5}, {"height", 10}},
                    json{{"x", 0}, {"y", 0}, {"width", 10}, {"height", -1}}}) {
    auto nothing = call_command("iterate_screenshot", {{"clip", clip}});
    EXPECT_EQ(nothing.text, "Nothing to capture there.");
  }
}

TEST_F(ReviewChromium, ViewportWidths) {
  ASSERT_TRUE(start("siteA", "wide.html", 4));
  ASSERT_TRUE(wait_ready(4, "wide.html"));
  // Measures inside the page, so the checks see the effect of the command and not merely its
  // answer.
  auto inner_width = [] { return eval("innerWidth").value(); };

  ASSERT_TRUE(call_command("iterate_viewport", {{"width", 768}, {"mobile", false}}).ok);
  EXPECT_EQ(inner_width(), 768);
  EXPECT_EQ(eval("matchMedia('(max-width: 800px)').matches").value(), true);

  // Width 0 goes back to the window's own 1440. `mobile` has no effect then: under mobile
  // emulation this page would measure 980.
  ASSERT_TRUE(call_command("iterate_viewport", {{"width", 0}, {"mobile", true}}).ok);
  EXPECT_EQ(inner_width(), 1440);

  // A page without a viewport tag lays out 980 wide under mobile emulation.
  ASSERT_TRUE(call_command("iterate_viewport", {{"width", 390}, {"mobile", true}}).ok);
  EXPECT_EQ(inner_width(), 980);
  // The width stays the same and only `mobile` changes, so 390 instead of 980 shows that the
  // earlier emulation is really gone.
  ASSERT_TRUE(call_command("iterate_viewport", {{"width", 390}, {"mobile", false}}).ok);
  EXPECT_EQ(inner_width(), 390);
}

TEST_F(ReviewChromium, NavigateAndFront) {
  ASSERT_TRUE(start("siteA", "index.html", 5));
  ASSERT_TRUE(wait_ready(5, "index.html"));
  auto front = call_command("iterate_front", json::object());
  EXPECT_TRUE(front.ok) << front.text;
  auto navigated = call_command("iterate_navigate", {{"url", server_->url("second.html")}});
  ASSERT_TRUE(navigated.ok) << navigated.text;
  EXPECT_EQ(navigated.text, "null");
  // The navigate command's answer does not show that the new page has loaded. Waiting for its
  // ready message keeps the title check below from reading the old page, and proves that the
  // overlay runs again after a navigation.
  ASSERT_TRUE(wait_ready(5, "second.html"));
  EXPECT_TRUE(wait_event(5, [&](const json& e) {
    return e.value("method", "") == "Page.frameNavigated" &&
           e["params"]["frame"]["url"] == server_->url("second.html");
  }));
  EXPECT_EQ(eval("document.title").value(), "Second");
  // Navigation follows the same address rule as a start, so a review cannot be led to a plain http
  // page elsewhere.
  auto refused = call_command("iterate_navigate", {{"url", "http://example.com/"}});
  EXPECT_EQ(refused.text,
            "Only https pages open for a review, or http on this computer (localhost), not "
            "http://example.com/");
}

TEST_F(ReviewChromium, SecondStartReplacesTheFirst) {
  ASSERT_TRUE(start("siteA", "index.html", 6));
  // Taken before the second start, because `current_session()` gives the new session afterwards
  // and the first could no longer be examined.
  ReviewSession first = *current_session();
  ASSERT_TRUE(start("siteB", "second.html", 7));
  EXPECT_TRUE(wait_closed(6));
  EXPECT_TRUE(has_exited(first));
  EXPECT_NE(*current_session(), first);
  EXPECT_TRUE(wait_ready(7, "second.html"));
  // The end of the first browser belongs on channel 6; a closed event on channel 7 would tell the
  // new review that it had ended.
  for (const auto& event : events(7)) EXPECT_NE(event, json({{"method", "closed"}}));
}

TEST_F(ReviewChromium, StopEndsTheBrowser) {
  ASSERT_TRUE(start("siteA", "index.html", 8));
  ReviewSession session = *current_session();
  auto stopped = call_command("iterate_stop", json::object());
  EXPECT_EQ(stopped.text, "null");
  // Checked before waiting for the closed event: the browser must already be gone when the stop
  // answers.
  EXPECT_TRUE(has_exited(session));
  EXPECT_TRUE(wait_closed(8));
  EXPECT_EQ(call_command("iterate_front", json::object()).text, std::string(kNotOpen));
  // Stopping again with nothing open is not an error.
  EXPECT_EQ(call_command("iterate_stop", json::object()).text, "null");
}

TEST_F(ReviewChromium, TheProfileAndItsPortFileAreTheUsersAlone) {
  auto profile = browser::browser_profile_dir("sitePrivate");
  ASSERT_TRUE(profile);
  fs::create_directories(*profile);
  // The folder is made beforehand and readable by others (0755), so the start has to tighten an
  // existing profile, not just create a new one privately.
  fs::permissions(*profile, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  ASSERT_TRUE(start("sitePrivate", "index.html", 12));
  EXPECT_EQ(fs::status(*profile).permissions(), fs::perms::owner_all);
  // Chromium writes its debugging port into this file, so it must be readable and writable by its
  // owner alone (0600).
  EXPECT_EQ(fs::status(*profile / "DevToolsActivePort").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ReviewChromium, AStopWhileAStartIsLaunchingEndsThatStart) {
  // The server holds the page: when the browser asks for it the start is
  // surely under way, and it cannot finish before the stop is noted.
  auto starting = asio::co_spawn(shell::Runtime::get().io(),
                                 iterate_start(kChromium, "siteStop", server_->url("held.html"),
                                               kOverlay, shell::Channel(10, sink_)),
                                 asio::use_future);
  ASSERT_TRUE(server_->wait_held_asked());
  // The stop answers once the start has ended, so it runs beside the test,
  // which lets the page go once the stop is noted.
  const uint64_t stops = ReviewSessionSlot::get().stops();
  std::thread stop([] { EXPECT_EQ(call_command("iterate_stop", json::object()).text, "null"); });
  for (int i = 0; i < 6000 && ReviewSessionSlot::get().stops() == stops; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // Releasing the page before the stop is noted would let the start finish normally, and the test
  // would no longer cover a stop during launch.
  server_->release_held();
  Outcome started = starting.get();
  // Joined before the ASSERT below, which returns on failure: destroying a thread that is still
  // joinable ends the whole program.
  stop.join();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kStopped);
  EXPECT_FALSE(current_session());
  auto profile = browser::browser_profile_dir("siteStop");
  ASSERT_TRUE(profile);
  // The browser's helpers leave on their own once it is gone: wait for them.
  for (int i = 0; i < 1000 && !browser::find_browser_pids(*profile).empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(browser::find_browser_pids(*profile).empty());
  // The next start is not stopped by the earlier stop.
  ASSERT_TRUE(start("siteStop", "index.html", 11));
  EXPECT_TRUE(wait_ready(11, "index.html"));
}

TEST_F(ReviewChromium, ExitKillsTheBrowserAtOnce) {
  ASSERT_TRUE(start("siteA", "index.html", 9));
  ReviewSession session = *current_session();
  iterate_shutdown();
  // `has_exited` does not wait, so this holds only if the shutdown has killed and collected the
  // browser before returning.
  EXPECT_TRUE(has_exited(session));
  EXPECT_TRUE(wait_closed(9));
  EXPECT_FALSE(current_session());
}

TEST(ReviewCommands, NothingOpen) {
  // The session slot is shared by the whole process, so anything left open is ended first.
  iterate_shutdown();
  const std::string not_open(kNotOpen);
  const std::pair<const char*, json> cases[] = {
      {"iterate_front", json::object()},
      {"iterate_navigate", {{"url", "https://shop.example/"}}},
      {"iterate_eval", {{"expression", "1"}}},
      {"iterate_screenshot", {{"clip", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}}}}},
      {"iterate_viewport", {{"width", 0}, {"mobile", false}}},
  };
  for (const auto& [name, args] : cases) {
    auto answer = call_command(name, args);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.text, not_open) << name;
  }
  // For navigation the order is the other way round: a bad address is named even though no review
  // is open.
  EXPECT_EQ(call_command("iterate_navigate", {{"url", "shop.example"}}).text,
            "Not a web address: shop.example");
  EXPECT_EQ(call_command("iterate_stop", json::object()).text, "null");
}

// Each call has one thing wrong, in turn the address, the site id and the missing browser, so each
// message can be tied to its cause.
TEST(ReviewCommands, StartRefusalsLeaveNothingBehind) {
  auto sink = std::make_shared<RecordingSink>();
  auto refused = run_task(
      iterate_start(kChromium, "site", "http://example.com/", "", shell::Channel(1, sink)));
  EXPECT_EQ(refused.error(),
            "Only https pages open for a review, or http on this computer (localhost), not "
            "http://example.com/");
  auto bad_site = run_task(
      iterate_start(kChromium, "no/site", "https://shop.example/", "", shell::Channel(1, sink)));
  EXPECT_EQ(bad_site.error(), "Not a site id: \"no/site\"");
  auto no_browser = run_task(
      iterate_start(std::nullopt, "site", "https://shop.example/", "", shell::Channel(1, sink)));
  EXPECT_EQ(no_browser.error(), "No Chrome, Edge or Brave on this computer.");
  // A refused start sends nothing on its channel, not even a closed event, because no review ever
  // began.
  EXPECT_TRUE(sink->messages(1).empty());
}

}  // namespace
}  // namespace quenfold::iterate
