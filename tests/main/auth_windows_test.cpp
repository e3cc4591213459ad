/*
 * Opens the sign-in and chat windows of an application against a local HTTPS server and checks
 * what the main page is told. The fixture opens the main window and records three events in one
 * sink: channel 1 for a caught callback, 2 for a closed window and 3 for a failed sign-in. Windows
 * and events change while the loop spins, so the tests spin until a condition holds, or for a
 * fixed time to show that nothing more arrives.
 */
#include "src/main/auth_windows.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "context/context.h"
#include "src/platform/process.h"
#include "src/shell/application.h"
#include "src/shell/plugin_event.h"
#include "support/gtk_test.h"
#include "support/recording_channel.h"

namespace quenfold::app {
namespace {

using namespace std::chrono_literals;
using quenfold::testing::spin_for;
using quenfold::testing::spin_until;

// The server script and the payload check below spell this scheme out again, so all three must
// change together.
constexpr const char* kScheme = "shop.90417263358.desktop";

// A local HTTPS site with a certificate of the test CA.
constexpr const char* kServer = R"(
import http.server, ssl, sys
CALLBACK = 'shop.90417263358.desktop://auth/callback'
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def send(self, code, body=b'', headers=()):
        self.send_response(code)
        for k, v in headers: self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        if self.path == '/redirect':
            self.send(302, headers=[('Location', CALLBACK + '?code=abc&state=s1')])
        elif self.path == '/script':
            self.send(200, b"<script>location.href='" + CALLBACK.encode() + b"?code=def'</script>",
                      [('Content-Type', 'text/html')])
        elif self.path == '/plain-http':
            self.send(302, headers=[('Location', 'http://127.0.0.1:9/')])
        else:
            self.send(200, b'<p>sign in here</p>', [('Content-Type', 'text/html')])
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1] + '/localhost.pem', sys.argv[1] + '/localhost.key')
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

class AuthWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quenfold::testing::ensure_gtk();
    auto context = context::generate_context(std::make_unique<const context::AssetStore>());
    ASSERT_TRUE(context.has_value());
    app = std::make_unique<shell::Application>(std::move(*context));
    app->open_main_window();
    sink = std::make_shared<quenfold::testing::RecordingSink>();
    // The event registry is reached through a global function and outlives a fixture, so it is
    // reset before this test's sink is registered.
    shell::events().reset();
    shell::events().listen("auth-window-callback", shell::Channel(1, sink));
    shell::events().listen("auth-window-closed", shell::Channel(2, sink));
    shell::events().listen("sign-in-failed", shell::Channel(3, sink));

    platform::SpawnOptions options;
    options.program = "/usr/bin/python3";
    // With -c, Python puts the next argument in sys.argv[1], which the script takes as the folder
    // of its certificate and key.
    options.args = {"-c", kServer, std::string(QUENFOLD_BINARY_DIR) + "/test-keys"};
    auto child = platform::spawn(options);
    ASSERT_TRUE(child) << child.error().text();
    server = std::make_unique<platform::Child>(std::move(*child));
    // release() gives the descriptor to the FILE, so fclose below is the one place that closes it.
    FILE* out = fdopen(server->take_stdout().release(), "r");
    char line[32] = {};
    // Blocks until the script prints its port. It prints after the socket is listening and wrapped
    // in TLS, so a window may connect as soon as this returns.
    ASSERT_TRUE(fgets(line, sizeof line, out));
    fclose(out);
    // The server binds port 0 and the system picks a free one. stoi stops at the newline, so a
    // line "51234\n" gives 51234.
    base = "https://localhost:" + std::to_string(std::stoi(line));
  }
  // The loop spins once more while app still exists, so that work left by the destroyed windows
  // can run before the members go.
  void TearDown() override {
    for (const auto& label : app->windows().labels()) app->windows().destroy(label);
    spin_for(100ms);
  }

  bool has_window(const std::string& label) { return app->windows().find(label) != nullptr; }
  // Names the newest sign-in window only. A test that opens another one must keep the earlier
  // label first.
  std::string current_label() { return "sign-in-" + std::to_string(sign_in_generation()); }

  std::unique_ptr<shell::Application> app;
  std::shared_ptr<quenfold::testing::RecordingSink> sink;
  std::unique_ptr<platform::Child> server;
  std::string base;
};

// An address that parses but is plain http is named in the error, while text that does not parse
// gets a fixed message.
TEST_F(AuthWindowsTest, RefusesAddressesThatAreNotWebAddresses) {
  EXPECT_EQ(open_sign_in_window("http://example.invalid/", kScheme).error(),
            "Not a web address: http://example.invalid/");
  EXPECT_EQ(open_sign_in_window("not a url", kScheme).error(), "Invalid URL");
}

TEST_F(AuthWindowsTest, ARedirectToTheCallbackIsCaughtOnce) {
  // The callback is reached once through a 302 answer and once through a script that sets
  // location.href.
  for (const char* path : {"/redirect", "/script"}) {
    SCOPED_TRACE(path);
    // The sink keeps its messages across both rounds, so the new one is counted from here.
    size_t before = sink->messages(1).size();
    ASSERT_TRUE(open_sign_in_window(base + path, kScheme));
    std::string label = current_label();
    ASSERT_TRUE(spin_until([&] { return sink->messages(1).size() > before; }));
    ASSERT_TRUE(spin_until([&] { return !has_window(label); })) << "the window stays open";
    // Leaves time for a second report of the same callback, which the exact count below would
    // catch.
    spin_for(200ms);
    auto calls = sink->messages(1);
    ASSERT_EQ(calls.size(), before + 1);
    std::string payload = calls.back()["payload"];
    // The check ends at "code=" because the two paths send different codes, abc and def.
    EXPECT_TRUE(payload.starts_with("shop.90417263358.desktop://auth/callback?code=")) << payload;
    EXPECT_TRUE(sink->messages(2).empty()) << "a caught callback closes silently";
    EXPECT_TRUE(sink->messages(3).empty()) << "a caught callback is no failure";
  }
}

// A port nothing listens on: the window shows the app's own page, whose
// "Try again" goes back to the sign-in address, and the main page hears why.
TEST_F(AuthWindowsTest, APageThatCannotLoadShowsOursAndTellsTheMainPage) {
  // Binding to port 0 reserves a free port, getsockname reads its number, and closing the socket
  // without ever listening leaves an address that refuses connections.
  int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), size), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  ::close(probe);
  const std::string address =
      "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/authorize?state=a&b=1";

  ASSERT_TRUE(open_sign_in_window(address, kScheme));
  ASSERT_TRUE(spin_until([&] { return !sink->messages(3).empty(); }));
  EXPECT_TRUE(sink->messages(3)[0]["payload"].is_string());
  WebKitWebView* view = app->windows().find(current_label())->view;
  // The failure event can come before the replacement page has loaded, and the title is null until
  // one is set, so the title is awaited separately.
  ASSERT_TRUE(spin_until([&] {
    const char* title = webkit_web_view_get_title(view);
    return title && std::string(title) == "Can't reach Shopify";
  }));
  EXPECT_TRUE(has_window(current_label())) << "the window stays, to try again";
  EXPECT_TRUE(sink->messages(2).empty());
}

// Three ways for a window to end: replaced by a newer one, closed as a user would, and closed by
// the program. Only the second may send the closed event.
TEST_F(AuthWindowsTest, ClosingReportsOnlyTheCurrentWindow) {
  ASSERT_TRUE(open_sign_in_window(base + "/page", kScheme));
  std::string first = current_label();
  ASSERT_TRUE(open_sign_in_window(base + "/page", kScheme));
  std::string second = current_label();
  ASSERT_TRUE(spin_until([&] { return !has_window(first); })) << "the older window stays";
  // Gives a late event from the first window time to arrive before its absence is checked.
  spin_for(200ms);
  EXPECT_TRUE(sink->messages(2).empty()) << "a superseded window reported its closing";

  gtk_window_close(app->windows().find(second)->window);
  ASSERT_TRUE(spin_until([&] { return sink->messages(2).size() == 1; }));
  EXPECT_TRUE(sink->messages(2)[0]["payload"].is_null());

  ASSERT_TRUE(open_sign_in_window(base + "/page", kScheme));
  std::string third = current_label();
  ASSERT_TRUE(close_sign_in_window());
  ASSERT_TRUE(spin_until([&] { return !has_window(third); }));
  spin_for(200ms);
  // The one message is still that of the second window.
  EXPECT_EQ(sink->messages(2).size(), 1u) << "sign_in_window_close must stay silent";
  EXPECT_TRUE(sink->messages(1).empty());
}

TEST_F(AuthWindowsTest, TheChatWindowHidesOnCloseAndComesBack) {
  ASSERT_TRUE(open_chat_window());
  GtkWindow* chat = app->windows().find("chat")->window;
  EXPECT_STREQ(gtk_window_get_title(chat), "Chat with Quenfold");
  ASSERT_TRUE(open_chat_window());
  EXPECT_EQ(app->windows().find("chat")->window, chat) << "a second open made a new window";
  // Acts like the window's close button. The chat window is only hidden by it, so the chat pointer
  // stays usable, and the label check below confirms that before the pointer is used again.
  gtk_window_close(chat);
  spin_for(100ms);
  ASSERT_TRUE(has_window("chat"));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(chat)));
  ASSERT_TRUE(open_chat_window());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(chat)));
}

}  // namespace
}  // namespace quenfold::app
