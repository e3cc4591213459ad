#pragma once

// The tests' HTTPS server (tests/shell/https_server.py) in a child process,
// with a certificate of the test CA unless told otherwise.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "src/platform/process.h"
#include "support/first_line.h"

namespace quenfold::testing {

using namespace std::chrono_literals;

inline const std::string kTestKeys = QUENFOLD_BINARY_DIR "/test-keys";

// The test server, over HTTPS with a certificate of `cert`.
class HttpsServer {
 public:
  HttpsServer(const std::string& cert, const std::string& key) {
    quenfold::platform::SpawnOptions options;
    options.program = "/usr/bin/python3";
    options.args = {QUENFOLD_SOURCE_DIR "/tests/shell/https_server.py", cert, key};
    options.stderr_mode = quenfold::platform::Stdio::kNull;
    auto child = quenfold::platform::spawn(options);
    if (!child) throw std::runtime_error(child.error().text());
    child_.emplace(std::move(*child));
    auto first = read_first_line(child_->take_stdout());
    reader_ = std::move(first.reader);
    if (first.line.wait_for(10s) != std::future_status::ready) throw std::runtime_error("no port");
    port_ = first.line.get();
  }
  ~HttpsServer() {
    (void)child_->kill_tree();
    (void)child_->wait();
    reader_.join();
  }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + port_ + path;
  }
  const std::string& port() const { return port_; }

 private:
  std::optional<quenfold::platform::Child> child_;
  std::thread reader_;
  std::string port_;
};

}  // namespace quenfold::testing
