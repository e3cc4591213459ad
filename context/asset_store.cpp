/*
 * Finds a compiled-in file by its path and unpacks its Brotli stream anew on each request. The
 * store keeps two views, one of the records and one of the script hashes, which nothing changes
 * after construction. A lookup is a binary search followed by brotli_decode, while listing hands
 * out the stored bytes still compressed.
 */
#include "context/asset_store.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace quenfold::context {

namespace {
constexpr size_t kPiece = 4096;
}

AssetStore::AssetStore()
    : AssetStore({kAssetRecords, kAssetRecordCount}, {kScriptHashes, kScriptHashCount}) {}

AssetStore::AssetStore(std::span<const AssetRecord> records,
                       std::span<const std::string_view> script_hashes)
    : records_(records), script_hashes_(script_hashes) {}

std::optional<std::string> AssetStore::get(std::string_view path) const {
  // This lands on the first path not less than the wanted one, which may be another path or the
  // end, so both are tested next.
  auto it = std::lower_bound(records_.begin(), records_.end(), path,
                             [](const AssetRecord& r, std::string_view p) { return r.path < p; });
  if (it == records_.end() || it->path != path) return std::nullopt;
  return brotli_decode({it->data, it->size});
}

std::vector<std::pair<std::string_view, std::span<const unsigned char>>> AssetStore::iter() const {
  std::vector<std::pair<std::string_view, std::span<const unsigned char>>> out;
  out.reserve(records_.size());
  for (const auto& r : records_) out.emplace_back(r.path, std::span(r.data, r.size));
  return out;
}

std::vector<std::string_view> AssetStore::csp_hashes(std::string_view) const {
  return {script_hashes_.begin(), script_hashes_.end()};
}

std::optional<std::string> brotli_decode(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  unsigned char buffer[kPiece];
  size_t offset = 0;
  size_t available_in = 0;
  const uint8_t* next_in = nullptr;
  for (;;) {
    // New input is fed only once the decoder has used up the last piece. A 10000-byte stream goes
    // in as 4096, 4096 and 1808 bytes.
    if (available_in == 0 && offset < stream.size()) {
      available_in = std::min(kPiece, stream.size() - offset);
      next_in = stream.data() + offset;
      offset += available_in;
    }
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                &available_out, &next_out, nullptr);
    // The call that reports success may also have written output, so the bytes are kept before the
    // result is looked at.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (offset >= stream.size() && available_in == 0) return std::nullopt;  // cut short
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace quenfold::context
