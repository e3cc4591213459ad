#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// HTTP(S) requests on one libcurl multi loop with a thread of its own, so any
// number of transfers run at once without holding a pool thread each, and a
// cancel removes the transfer at once.
namespace quenfold::shell {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
  // Where every answered address (redirects included) is checked; nullptr
  // allows any.
  std::function<bool(const std::string& url)> allows_url;
  // Text of the failure when `allows_url` refuses an address.
  std::function<std::string(const std::string& url)> refusal;
};

struct HttpHead {
  long status = 0;
  std::string status_text;
  HeaderList headers;
  std::string url;  // after redirects
};

struct HttpChunk {
  std::string data;
  bool done = false;
};

// One transfer, started at once. Any thread may call its members; each
// callback runs on the loop's thread and must not block.
class HttpTransfer {
 public:
  using HeadCallback = std::function<void(std::expected<HttpHead, std::string>)>;
  using ChunkCallback = std::function<void(std::expected<HttpChunk, std::string>)>;

  static std::shared_ptr<HttpTransfer> start(HttpRequest request);
  ~HttpTransfer();

  // Called once the final answer's status and headers are in, or on failure.
  void on_head(HeadCallback callback);
  // Called with what has arrived since the last read (waits for at least one
  // byte or the end). One read at a time.
  void read(ChunkCallback callback);
  // Aborts the transfer; pending and later callbacks get "Request cancelled".
  void cancel();

  struct State;
  explicit HttpTransfer(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// How long connections stay open once no transfer runs (20 s unless told).
void keep_idle_connections_for(std::chrono::milliseconds time);

}  // namespace quenfold::shell
