#pragma once

// Starting the review browser with remote debugging, connecting to it and
// attaching to a page; ending it again.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "src/browser/cdp_connection.h"

namespace quenfold::browser {

// The launch's time limits; tests shorten them.
struct LaunchLimits {
  std::chrono::milliseconds port_file = std::chrono::seconds(20);
  std::chrono::milliseconds poll = std::chrono::milliseconds(150);
  std::chrono::milliseconds call = kCdpCallLimit;
};

// Starts `executable` on `profile` with its debugging port, connects, attaches
// to a page (its session id becomes the page session) and returns the record,
// which the caller owns. On failure nothing is left running.
asio::awaitable<std::expected<std::shared_ptr<CdpConnection>, std::string>> launch_browser(
    std::filesystem::path executable, std::filesystem::path profile, CdpEventCallback on_event,
    LaunchLimits limits = {});

// Kills the browser's process tree when it still runs and waits for it. Never
// fails; safe to repeat.
void kill_browser_child(CdpConnection& connection);

// Opens the DevTools WebSocket at ws://127.0.0.1:<port><path>, or "IO error:
// ...", "HTTP error: ..." or "WebSocket protocol error: ..." (without the
// launch's prefix).
asio::awaitable<std::expected<WebSocket, std::string>> open_devtools_socket(uint16_t port,
                                                                            std::string path);

}  // namespace quenfold::browser
