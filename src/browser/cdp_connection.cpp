/*
 * Carries DevTools requests and their replies over one WebSocket. cdp_call registers a reply slot
 * under a fresh id and queues the request text; the writer coroutine sends it, and the reader
 * coroutine matches the reply to its slot by id or passes the message on as an event. Both
 * coroutines run on the socket's strand and share ownership of the socket. The queue and the table
 * of waiting calls have locks of their own, since calls may come from other threads.
 */
#include "src/browser/cdp_connection.h"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <unordered_map>

#include "src/common/json_decode.h"

namespace quenfold::browser {

using nlohmann::json;
namespace beast = boost::beast;
using boost::system::error_code;

namespace {

// Makes an asynchronous operation return its error code as a value instead of throwing, so loops
// can end and waits can finish through plain tests.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A reply carries a page's value by value a few levels down; a thousand
// levels is beyond what the browser serialises and still cheap to copy.
constexpr size_t kMessageDepth = 1000;

using ReplySlot = asio::experimental::concurrent_channel<void(error_code, CdpOutcome)>;

const char kBrowserClosed[] = "The browser closed.";
const char kRefused[] = "The browser refused.";

}  // namespace

namespace detail {

// Unbounded queue of request texts with one consumer, the writer coroutine,
// which waits on a timer that producers cancel from the socket's strand.
class OutgoingQueue : public std::enable_shared_from_this<OutgoingQueue> {
 public:
  // The timer is set to never expire and serves purely as a signal: cancelling it wakes the
  // writer.
  explicit OutgoingQueue(asio::any_io_executor strand)
      : strand_(strand), wake_(strand, asio::steady_timer::time_point::max()) {}

  // False once the queue is closed.
  bool push(std::string text) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(text));
    }
    notify();
    return true;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      // Texts not yet taken by the writer are dropped, not sent.
      items_.clear();
    }
    notify();
  }

  // The next text, or none once the queue is closed. Called on the strand.
  asio::awaitable<std::optional<std::string>> next() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (closed_) co_return std::nullopt;
        if (!items_.empty()) {
          std::string text = std::move(items_.front());
          items_.pop_front();
          co_return text;
        }
      }
      // No wake-up is lost between the check above and this wait. The cancel is posted to the
      // strand this coroutine is running on, so it can't run until the coroutine is suspended. A
      // cancel left over from an item already taken just causes one more turn of the loop.
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(kTuple);
    }
  }

 private:
  // A timer must not be used from several threads at once, so the cancel is posted to the strand
  // rather than done here. The weak pointer keeps a posted cancel from prolonging the queue's
  // life.
  void notify() {
    asio::post(strand_, [self = weak_from_this()] {
      if (auto queue = self.lock()) queue->wake_.cancel();
    });
  }

  asio::any_io_executor strand_;
  asio::steady_timer wake_;
  std::mutex mutex_;
  std::deque<std::string> items_;
  bool closed_ = false;
};

// Waiting calls by request id. Closing a slot without an outcome wakes its
// call with "The browser closed.".
class PendingTable {
 public:
  void insert(uint64_t id, std::shared_ptr<ReplySlot> slot) {
    std::lock_guard lock(mutex_);
    slots_.emplace(id, std::move(slot));
  }
  void remove(uint64_t id) {
    // Does nothing when the id is already gone, as when a reply arrives just as its call times
    // out.
    std::lock_guard lock(mutex_);
    slots_.erase(id);
  }
  // A reply to an id no longer in the table, such as one that comes after the time limit, is
  // ignored. The slot has room for one outcome, so sending under the lock never waits for the
  // caller.
  void deliver(CdpReply reply) {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(reply.id);
    if (it == slots_.end()) return;
    // A call that already gave up has closed its slot; the outcome is dropped.
    it->second->try_send(error_code{}, std::move(reply.outcome));
    slots_.erase(it);
  }
  void close_all() {
    std::lock_guard lock(mutex_);
    for (auto& [id, slot] : slots_) slot->close();
    slots_.clear();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<uint64_t, std::shared_ptr<ReplySlot>> slots_;
};

}  // namespace detail

namespace {

asio::awaitable<void> writer_task(std::shared_ptr<WebSocket> socket,
                                  std::shared_ptr<detail::OutgoingQueue> queue) {
  for (;;) {
    auto text = co_await queue->next();
    if (!text) break;
    socket->text(true);
    // A WebSocket stream allows one write at a time, which holds because this coroutine is the
    // sole writer and waits for each write. The text stays alive in the loop until then.
    auto [ec, written] = co_await socket->async_write(asio::buffer(*text), kTuple);
    if (ec) break;
  }
  // Later calls then fail at once instead of waiting out their limit.
  queue->close();
}

asio::awaitable<void> reader_task(std::shared_ptr<WebSocket> socket,
                                  std::shared_ptr<detail::PendingTable> pending,
                                  CdpEventCallback on_event) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, size] = co_await socket->async_read(buffer, kTuple);
    if (ec) break;
    // This describes the message just read, so it is taken before the next read. Binary messages
    // are skipped.
    bool text = socket->got_text();
    std::string data = beast::buffers_to_string(buffer.data());
    // Reads append to the buffer, so without this the next message would arrive joined to this
    // one.
    buffer.consume(buffer.size());
    if (!text) continue;
    auto message = read_cdp_text(data);
    if (!message) continue;
    if (auto reply = classify_message(*message)) {
      pending->deliver(std::move(*reply));
    } else if (on_event) {
      on_event(std::move(*message));
    }
  }
  // Waiting calls are released before the closing event is reported, so none has to sit out its
  // limit.
  pending->close_all();
  if (on_event) on_event(json{{"method", "closed"}});
}

}  // namespace

std::optional<json> read_cdp_text(std::string_view data) {
  auto message = common::parse_untrusted(data, kMessageDepth);
  if (!message) return std::nullopt;
  return std::move(*message);
}

// For example, {"id":7,"result":{}} is a reply to call 7. A message with no id, or with the id
// "7", -1 or 7.0, is none, and the reader passes it on as an event.
std::optional<CdpReply> classify_message(const json& message) {
  if (!message.is_object()) return std::nullopt;
  auto id = message.find("id");
  if (id == message.end()) return std::nullopt;
  uint64_t value;
  if (id->is_number_unsigned()) {
    value = id->get<uint64_t>();
  } else if (id->is_number_integer() && id->get<int64_t>() >= 0) {
    value = static_cast<uint64_t>(id->get<int64_t>());
  } else {
    return std::nullopt;
  }
  // An error wins over a result if both are present. Its message is passed on when it is a text;
  // {"error":{"code":5}} has none and gives the general refusal.
  if (auto error = message.find("error"); error != message.end()) {
    auto text = error->is_object() ? error->find("message") : error->end();
    if (error->is_object() && text != error->end() && text->is_string()) {
      return CdpReply{value, std::unexpected(text->get<std::string>())};
    }
    return CdpReply{value, std::unexpected(std::string(kRefused))};
  }
  auto result = message.find("result");
  return CdpReply{value, result == message.end() ? json(nullptr) : *result};
}

std::string cdp_request_text(uint64_t id, std::string_view method, const json& params,
                             const std::optional<std::string>& session) {
  json request{{"id", id}, {"method", method}, {"params", params}};
  if (session) request["sessionId"] = *session;
  // Broken UTF-8 in a parameter becomes the replacement character, where the default setting would
  // throw. Call 3 of "Page.enable" with empty parameters gives
  // {"id":3,"method":"Page.enable","params":{}}.
  return request.dump(-1, ' ', false, json::error_handler_t::replace);
}

CdpConnection::CdpConnection(std::shared_ptr<detail::OutgoingQueue> writer,
                             std::shared_ptr<detail::PendingTable> pending, platform::Child child)
    : writer_(std::move(writer)), pending_(std::move(pending)), child_(std::move(child)) {}

// Closing the queue ends the writer coroutine. The reader holds its own reference to the socket
// and goes on until a read fails.
CdpConnection::~CdpConnection() { writer_->close(); }

void CdpConnection::set_page_session(std::string session) {
  std::lock_guard lock(page_session_mutex_);
  page_session_ = std::move(session);
}

// Returns a copy, so the caller can use it after the lock is released.
std::string CdpConnection::page_session() const {
  std::lock_guard lock(page_session_mutex_);
  return page_session_;
}

std::shared_ptr<CdpConnection> start_cdp_connection(WebSocket socket, platform::Child child,
                                                    CdpEventCallback on_event) {
  // Taken before the socket is moved from. Both coroutines must run on this one strand, because a
  // stream allows a read and a write in progress together but no access from two threads at once.
  auto strand = socket.get_executor();
  auto shared_socket = std::make_shared<WebSocket>(std::move(socket));
  auto queue = std::make_shared<detail::OutgoingQueue>(strand);
  auto pending = std::make_shared<detail::PendingTable>();
  asio::co_spawn(strand, writer_task(shared_socket, queue), asio::detached);
  asio::co_spawn(strand, reader_task(shared_socket, pending, std::move(on_event)), asio::detached);
  return std::make_shared<CdpConnection>(queue, pending, std::move(child));
}

asio::awaitable<CdpOutcome> cdp_call(std::shared_ptr<CdpConnection> connection, std::string method,
                                     json params, bool page_level,
                                     std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  uint64_t id = connection->next_id_.fetch_add(1);
  std::optional<std::string> session;
  if (page_level) session = connection->page_session();
  std::string text = cdp_request_text(id, method, params, session);

  auto executor = co_await asio::this_coro::executor;
  // Room for one outcome lets a reply that arrives before the receive below begins wait in the
  // slot.
  auto slot = std::make_shared<ReplySlot>(executor, 1);
  // The slot must be in the table before the text is queued; a quick reply would otherwise find no
  // slot and be dropped.
  connection->pending_->insert(id, slot);
  if (!connection->writer_->push(std::move(text))) {
    connection->pending_->remove(id);
    co_return std::unexpected(std::string(kBrowserClosed));
  }

  asio::steady_timer timer(executor, limit);
  // Whichever finishes first cancels the other. As errors come back as values, a closed slot
  // counts as finished and ends the wait at once instead of leaving it to the timer.
  auto first = co_await (slot->async_receive(kTuple) || timer.async_wait(kTuple));
  if (first.index() == 1) {
    // Closing the slot makes a reply that is being delivered at this moment fall away, and
    // removing the id keeps abandoned calls from piling up in the table.
    slot->close();
    connection->pending_->remove(id);
    co_return std::unexpected(
        fmt::format("The browser didn't answer {} within 30 seconds.", method));
  }
  auto [ec, outcome] = std::get<0>(std::move(first));
  // An error here means the slot was closed without an outcome, which close_all does when the
  // socket ends.
  if (ec) co_return std::unexpected(std::string(kBrowserClosed));
  co_return outcome;
}

}  // namespace quenfold::browser
