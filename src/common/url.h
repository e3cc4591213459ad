#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Addresses parsed as the WHATWG URL standard says (the browser's and Node's
// `URL`): special schemes, host parsing (IPv4 short forms, IPv6,
// percent-decoding, domain to ASCII) and path normalisation.
namespace quenfold::common {

struct Url {
  std::string scheme;  // lower case, no ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: "a.example", "1.2.3.4", "[::1]"
  std::optional<uint16_t> port;     // nothing when absent or the scheme's default
  std::string path;                 // serialised path, "/a/b", or an opaque path
  bool opaque_path = false;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool special() const;
  std::string protocol() const { return scheme + ":"; }
  // "host:port" as Node's `url.host`.
  std::string host_and_port() const;
  std::string href() const;
};

// The scheme's default port, for special schemes that have one.
std::optional<uint16_t> default_port(std::string_view scheme);

// "Invalid URL" on failure, as Node's `URL` throws.
std::expected<Url, std::string> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace quenfold::common
