/*
 * Starts a browser on a profile folder, learns its debugging address from the DevToolsActivePort
 * file, connects over a WebSocket and attaches to one page. Control runs straight through
 * launch_browser: the old port file goes first, then comes the spawn, the polling, the socket and
 * the protocol calls. Ownership of the child process changes on the way. Until
 * start_cdp_connection takes it, launch_browser must end it itself; afterwards failures end it
 * through the connection. Errors travel back as texts in std::expected.
 */
#include "src/browser/launch.h"

// GCC 12 misreads Asio's coroutine frame allocator (its operator new and
// delete do match) once the frames are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>
#include <fstream>
#include <sstream>

#include "src/browser/profile.h"
#include "src/platform/os_error.h"
#include "src/shell/runtime.h"

namespace quenfold::browser {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;

namespace {

// Makes an awaited operation return its error code in a tuple instead of throwing, so the callers
// here can turn it into a text.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A full-page screenshot at device scale 2 is already about 16 MB of base64.
constexpr size_t kMessageMax = size_t{256} << 20;

const char kStillOpen[] =
    "The Quenfold browser window is still open. Close it, then try again: the review needs it "
    "to itself.";
const char kPortTimeout[] = "The browser didn't open its debugging port in time.";

// A missing file and a half-written one both give none, which the polling loop takes as "not yet".
std::optional<DevToolsPort> read_port_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return parse_devtools_active_port(std::move(text).str());
}

// Ends a browser that the launch still holds alone; the kill's failure does
// not matter, and dropping the Child reaps it.
void end_by_force(platform::Child& child) { (void)child.kill_tree(); }

// "IO error: Connection refused (os error 111)" for a system error.
std::string io_error_text(const boost::system::error_code& ec) {
  // The values in these two categories are errno numbers, which OsError can word. Other
  // categories, such as the one holding Asio's eof, number their errors differently and must
  // supply their own message.
  if (ec.category() == boost::system::system_category() ||
      ec.category() == boost::system::generic_category()) {
    return "IO error: " + platform::OsError{ec.value()}.text();
  }
  return "IO error: " + ec.message();
}

}  // namespace

asio::awaitable<std::expected<WebSocket, std::string>> open_devtools_socket(uint16_t port,
                                                                            std::string path) {
  auto& io = shell::Runtime::get().io();
  // The strand runs the socket's handlers one at a time, even if several threads run the io
  // context.
  WebSocket socket(asio::make_strand(io));
  asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  auto [connect_error] = co_await beast::get_lowest_layer(socket).async_connect(endpoint, kTuple);
  if (connect_error) co_return std::unexpected(io_error_text(connect_error));

  // Beast's default limit is 16 MiB, so without this a large screenshot reply would end the
  // connection.
  socket.read_message_max(kMessageMax);
  websocket::response_type response;
  auto [ec] =
      co_await socket.async_handshake(response, fmt::format("127.0.0.1:{}", port), path, kTuple);
  if (ec) {
    // Transport failures are sorted out first, because then there is no HTTP answer worth quoting.
    // eof needs its own test since it isn't in the system category.
    if (ec.category() == boost::system::system_category() || ec == asio::error::eof ||
        ec == beast::error::timeout) {
      co_return std::unexpected(io_error_text(ec));
    }
    // An answer other than 101 means the server declined the upgrade, for example "HTTP error: 404
    // Not Found". A 101 with a faulty handshake falls through to the protocol error.
    if (response.result_int() != 0 &&
        response.result() != beast::http::status::switching_protocols) {
      co_return std::unexpected(
          fmt::format("HTTP error: {} {}", response.result_int(), std::string(response.reason())));
    }
    co_return std::unexpected("WebSocket protocol error: " + ec.message());
  }
  co_return std::move(socket);
}

asio::awaitable<std::expected<std::shared_ptr<CdpConnection>, std::string>> launch_browser(
    fs::path executable, fs::path profile, CdpEventCallback on_event, LaunchLimits limits) {
  fs::path port_file = profile / "DevToolsActivePort";
  std::error_code ignored;
  // A file left from an earlier run would parse well and send the connection to a dead port, so it
  // has to go before the spawn. That it doesn't exist is no error.
  fs::remove(port_file, ignored);

  // Port 0 lets the browser pick a free port, which it then writes to the port file.
  auto spawned = spawn_browser(
      executable, profile, {"--remote-debugging-port=0", "--window-size=1440,900"}, "about:blank");
  if (!spawned) co_return std::unexpected(spawned.error());
  platform::Child child = std::move(*spawned);
  auto started = std::chrono::steady_clock::now();

  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::optional<DevToolsPort> port;
  for (;;) {
    port = read_port_file(port_file);
    if (port) {
      // The browser has only now created this file, so the chmod during the profile's preparation
      // couldn't reach it.
      protect_port_file(profile);
      break;
    }
    // Chromium started on a profile already in use hands its page to the running instance and
    // exits, so an exit before the port appears is reported as that case. If try_wait itself
    // fails, polling goes on.
    if (auto exited = child.try_wait(); exited && *exited) {
      co_return std::unexpected(std::string(kStillOpen));
    }
    // Checked after the file, so a port that appears during the last wait is still used. With the
    // defaults of 20 s and 150 ms this allows about 133 polls.
    if (std::chrono::steady_clock::now() - started > limits.port_file) {
      end_by_force(child);
      co_return std::unexpected(std::string(kPortTimeout));
    }
    timer.expires_after(limits.poll);
    co_await timer.async_wait(kTuple);
  }

  auto socket = co_await open_devtools_socket(port->port, port->path);
  if (!socket) {
    // No connection holds the child yet, so it is ended directly.
    end_by_force(child);
    co_return std::unexpected("Couldn't connect to the browser: " + socket.error());
  }

  // Socket and child move into the connection here. The local `child` must not be used below;
  // every later error return goes through `fail`, which ends the browser first.
  auto connection = start_cdp_connection(std::move(*socket), std::move(child), std::move(on_event));
  auto fail = [&](std::string text) {
    kill_browser_child(*connection);
    return std::unexpected(std::move(text));
  };

  auto targets = co_await cdp_call(connection, std::string("Target.getTargets"), json::object(),
                                   false, limits.call);
  if (!targets) co_return fail(targets.error());
  std::optional<std::string> target_id;
  if (targets->is_object() && targets->contains("targetInfos") &&
      (*targets)["targetInfos"].is_array()) {
    // Takes the first target of type "page": a worker followed by pages A and B gives A. The break
    // also applies when that page has no string id, and then a new page is created below.
    for (const auto& info : (*targets)["targetInfos"]) {
      if (!info.is_object() || info.value("type", json()) != "page") continue;
      if (auto id = info.find("targetId"); id != info.end() && id->is_string()) {
        target_id = id->get<std::string>();
      }
      break;
    }
  }
  if (!target_id) {
    json blank{{"url", "about:blank"}};
    auto created = co_await cdp_call(connection, std::string("Target.createTarget"),
                                     std::move(blank), false, limits.call);
    if (!created) co_return fail(created.error());
    // Keeps target_id set for the dereference below when the reply carries no id; the attach
    // request then goes out with an empty one.
    target_id = "";
    if (created->is_object()) {
      if (auto id = created->find("targetId"); id != created->end() && id->is_string()) {
        target_id = id->get<std::string>();
      }
    }
  }

  // With "flatten" the page's messages share this WebSocket and are told apart by their session
  // id, instead of being wrapped in Target messages.
  json target{{"targetId", *target_id}, {"flatten", true}};
  auto attached = co_await cdp_call(connection, std::string("Target.attachToTarget"),
                                    std::move(target), false, limits.call);
  if (!attached) co_return fail(attached.error());
  std::string session;
  if (attached->is_object()) {
    if (auto id = attached->find("sessionId"); id != attached->end() && id->is_string()) {
      session = id->get<std::string>();
    }
  }
  // Has to precede the Page calls: they pass true where the Target calls pass false, and are meant
  // for the attached page.
  connection->set_page_session(std::move(session));

  auto enabled =
      co_await cdp_call(connection, std::string("Page.enable"), json::object(), true, limits.call);
  if (!enabled) co_return fail(enabled.error());
  (void)co_await cdp_call(connection, std::string("Page.bringToFront"), json::object(), true,
                          limits.call);
  // The result of bringToFront is dropped on purpose, so a window that stays in the background
  // doesn't fail the launch.
  co_return connection;
}

void kill_browser_child(CdpConnection& connection) {
  connection.with_child([](platform::Child& child) {
    // Kills unless the child is known to have exited, so a failed try_wait also leads to the kill.
    // The wait afterwards collects the exit status.
    if (auto exited = child.try_wait(); !exited || !*exited) (void)child.kill_tree();
    (void)child.wait();
  });
}

}  // namespace quenfold::browser
