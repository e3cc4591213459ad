#pragma once

#include <cstddef>
#include <string_view>

// The tables the build generates from the interface's output. Records are
// sorted by path so a lookup is a binary search with no allocation.
namespace quenfold::context {

struct AssetRecord {
  std::string_view path;
  const unsigned char* data;  // one complete Brotli stream
  std::size_t size;
};

extern const AssetRecord kAssetRecords[];
extern const std::size_t kAssetRecordCount;
// "'sha256-<base64>'" of each decoded ".js" record.
extern const std::string_view kScriptHashes[];
extern const std::size_t kScriptHashCount;

}  // namespace quenfold::context
