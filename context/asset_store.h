#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/asset_table.h"

namespace quenfold::context {

// The interface's files, compiled in as Brotli streams and decoded on each
// request. Read-only and safe to share between threads.
class AssetStore {
 public:
  // The tables generated into this executable.
  AssetStore();
  // Any tables; they must be sorted by path and outlive the store.
  AssetStore(std::span<const AssetRecord> records, std::span<const std::string_view> script_hashes);

  // The decoded bytes of the record whose path equals `path` byte for byte.
  // A record that fails to decode is treated as missing.
  std::optional<std::string> get(std::string_view path) const;
  // Every record as (path, stored bytes), in table order.
  std::vector<std::pair<std::string_view, std::span<const unsigned char>>> iter() const;
  // The content-security script hashes; no page has hashes of its own.
  std::vector<std::string_view> csp_hashes(std::string_view page) const;

 private:
  std::span<const AssetRecord> records_;
  std::span<const std::string_view> script_hashes_;
};

// Decodes one complete Brotli stream; nothing when it is damaged or cut short.
std::optional<std::string> brotli_decode(std::span<const unsigned char> stream);

}  // namespace quenfold::context
