#pragma once

// The DevTools client: one WebSocket to the browser, a writer and a reader
// coroutine that own it, and request/reply calls matched by id.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "src/platform/process.h"

namespace quenfold::browser {

namespace asio = boost::asio;
using WebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// Gets every message from the browser that is not a reply, in arrival order,
// then {"method":"closed"} once the socket has ended. Runs on the reader: it
// must return promptly and never wait.
using CdpEventCallback = std::function<void(nlohmann::json)>;

using CdpOutcome = std::expected<nlohmann::json, std::string>;

inline constexpr std::chrono::seconds kCdpCallLimit{30};

namespace detail {
class OutgoingQueue;
class PendingTable;
}  // namespace detail

// One launched browser: its connection and its main process. Shared by the
// review and every command in flight; releasing it closes the connection's
// writer but never ends the browser (kill_browser_child does).
class CdpConnection {
 public:
  CdpConnection(std::shared_ptr<detail::OutgoingQueue> writer,
                std::shared_ptr<detail::PendingTable> pending, platform::Child child);
  ~CdpConnection();
  CdpConnection(const CdpConnection&) = delete;
  CdpConnection& operator=(const CdpConnection&) = delete;

  // The attached page's DevTools session id, sent by page-level calls.
  void set_page_session(std::string session);
  std::string page_session() const;

  // The browser's main process, under its own lock.
  template <class F>
  auto with_child(F&& f) {
    std::lock_guard lock(child_mutex_);
    return f(child_);
  }

 private:
  friend asio::awaitable<CdpOutcome> cdp_call(std::shared_ptr<CdpConnection>, std::string,
                                              nlohmann::json, bool, std::chrono::milliseconds);
  std::shared_ptr<detail::OutgoingQueue> writer_;
  std::shared_ptr<detail::PendingTable> pending_;
  std::mutex child_mutex_;
  platform::Child child_;
  mutable std::mutex page_session_mutex_;
  std::string page_session_;
  std::atomic<uint64_t> next_id_{1};
};

// Starts the writer and reader on the shared run time over an open WebSocket
// (whose executor must be a strand) and returns the record holding `child`.
std::shared_ptr<CdpConnection> start_cdp_connection(WebSocket socket, platform::Child child,
                                                    CdpEventCallback on_event);

// One DevTools request: the reply's "result" (null when absent), or the
// browser's error message, "The browser refused.", "The browser closed." or
// "The browser didn't answer <method> within 30 seconds.". A page-level call
// carries "sessionId" (even when empty). `limit` is for tests.
asio::awaitable<CdpOutcome> cdp_call(std::shared_ptr<CdpConnection> connection, std::string method,
                                     nlohmann::json params, bool page_level,
                                     std::chrono::milliseconds limit = kCdpCallLimit);

// The value of one text message from the browser; none when it is not JSON.
std::optional<nlohmann::json> read_cdp_text(std::string_view data);

// What the reader makes of one parsed message.
struct CdpReply {
  uint64_t id;
  CdpOutcome outcome;
};
// A reply when the value is an object whose "id" is a non-negative whole
// number within 64 bits; none for an event.
std::optional<CdpReply> classify_message(const nlohmann::json& message);

// The request text: compact, keys in ascending order.
std::string cdp_request_text(uint64_t id, std::string_view method, const nlohmann::json& params,
                             const std::optional<std::string>& session);

}  // namespace quenfold::browser
