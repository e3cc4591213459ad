#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// A blocking HTTPS GET on libcurl that trusts the system's certificate store
// and, when set, one extra CA file (test builds).
namespace quenfold::shell {

struct HttpsGet {
  std::string url;
  // An extra CA file trusted besides the system's store; empty for none.
  std::string extra_ca_file;
  std::chrono::seconds timeout{300};
  // More body bytes than this fail the request.
  uint64_t max_bytes = uint64_t{1} << 30;
  // Once a 2xx answer's headers are in: its Content-Length when it has one.
  std::function<void(std::optional<uint64_t> content_length)> on_start;
  // Each piece of the body, in order.
  std::function<void(std::string_view chunk)> on_chunk;
};

// Runs the request; answers nothing once the whole body went to on_chunk,
// else why it failed (a status outside 2xx is a failure).
std::expected<void, std::string> https_get(const HttpsGet& request);

// The whole body of a GET, up to `max_bytes`.
std::expected<std::string, std::string> https_get_text(const std::string& url,
                                                       const std::string& extra_ca_file,
                                                       uint64_t max_bytes);

}  // namespace quenfold::shell
